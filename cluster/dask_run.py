#!/usr/bin/env python3
"""Runs depmeter or netscore over a directory of table files (shards) on a
Dask cluster and writes exactly what the program writes for the table that
concatenates the shards.

    python3 cluster/dask_run.py [--scheduler=ADDRESS | --workers=N] [--wait=SECONDS] \\
        [--manifest=FILE | --shard-count=N] [--dashboard[=ADDRESS]] \\
        PROGRAM [PROGRAM's options] ... SHARDS OUTFILE

PROGRAM is depmeter or netscore (a name looked up on the PATH of the workers,
or a path valid on every worker) with its usual arguments, except that the
table is SHARDS, a directory of table files of the same columns, each with its
header record (with -d or -h: without one). The shards are taken in the byte
order of their names; hidden files (a name starting with "."), directories
and empty files are skipped.
Without --scheduler a local cluster of N worker processes is started
(default: the number of cores); it listens on the loopback address only and
serves its dashboard only with --dashboard (default address 127.0.0.1:8787).
--wait=SECONDS (default 60) bounds the wait for the scheduler and for a
worker: at the start, and whenever the cluster has no worker left.
--manifest=FILE names the shards the directory must hold (one name a line;
the manifest itself may lie among them), --shard-count=N their number
(empty files included); both are checked before any work.
Every shard's header record must have the fields of the first shard's, as
the program splits them (so an extra column fails as it fails in the
concatenated table). OUTFILE is checked before any work (a missing
directory, a file that may not be written), and written by the program's
final run as the programs write their result files. SIGTERM, SIGINT or
SIGHUP cancel the tasks, end their programs and remove the temporary files.

How it works, on merged partial files (the program counts the job in parts:
its option table has --partial, and the job needs no whole table):
 1. every worker's PROGRAM --version must be the client's; every shard is
    one task: a worker runs PROGRAM --partial with the user's options and
    --threads (its share of its machine's cores) on the shard; the partial
    file holds the joint tables the job needs, counted exactly;
 2. the partial files are added on the workers (PROGRAM --merge), eight at
    a time, in a tree whose leaves keep the shards' order, so that values keep
    the order of their first occurrence in the concatenated shards;
 3. the client receives the one merged partial file only and runs PROGRAM
    --from-partial on it, which writes OUTFILE: the result of one run that
    counts the concatenated table while reading it (--stream).
A job the program refuses in parts (it needs the whole table: its refusal
comes before any record is read) and --bins take the count-table route:
 0. the script asks the program for its option grammar (PROGRAM
    --option-table, run here) and splits the command line as the program
    does, so every option of the program, short or long, with its value in
    the same word or the next, is passed on as it was given;
 1. every shard is one task: a worker runs PROGRAM -N with the user's options
    on the shard, so that the program's own reader reads and checks it and
    writes the shard's count table (its distinct records, in the order of
    their first occurrence, with their summed weights) to its standard
    output; the task checks that table (see read_counts) and returns it;
 2. here, the count tables are written shard after shard into one table in
    the temporary directory (TMPDIR), which holds every value in the order
    of its first occurrence in the concatenated shards;
 3. the program runs once, here, on that table with -n and the user's
    options (without -d and -h: a count table has its own header record):
    its reduction adds the weights of the records that several shards
    share. It writes OUTFILE as it writes every result file (replaced
    only when the run succeeded); netscore's report names SHARDS as the
    table (--table-name, unless the user gave one).

--columns and --ignore choose the columns of the shards' count tables;
--bins (with depmeter --auto) bins the values of the whole table in the final
run, but equal-frequency bins (--bins=N) are refused: give their bounds
(--bins=e0,e1,...) or equal widths (--bins=N:width).

Exit status: 0 success; the program's exit status when a shard or the final
run fails (the message names the shard, and the program's message the record
and field; 128 + N when the program was ended by signal N); 64 a usage error
of this script or shards of different columns; 65 a count table that is not
valid; 66 the shards do not match the manifest or the count; 69 the cluster
failed (a scheduler that cannot be reached or is lost, no worker for --wait
seconds, a task whose workers were all lost, named by its shard); 74 OUTFILE
(or a temporary file) cannot be written. Ended by a signal, the script ends
by the same signal once it has cleaned up.
"""

import csv
import errno
import io
import logging
import os
import re
import shutil
import signal
import stat
import string
import subprocess
import sys
import tempfile
import time
import uuid

SCRIPT = "dask_run.py"
USAGE = ("usage: %s [--scheduler=ADDRESS | --workers=N] [--wait=SECONDS] "
         "[--manifest=FILE | --shard-count=N] [--dashboard[=ADDRESS]] "
         "PROGRAM [PROGRAM's options] ... SHARDS OUTFILE" % SCRIPT)

# The script's own exit statuses (the programs use 1 to 20).
EXIT_USAGE = 64
EXIT_BAD_COUNTS = 65
EXIT_NO_SHARD = 66
EXIT_CLUSTER = 69
EXIT_OUTPUT = 74

# The two programs and what their command lines hold besides the table,
# SHARDS and OUTFILE: the description file (a domain file or a network).
PROGRAMS = {"depmeter": "domain", "netscore": "network"}

# How long the job waits for a worker (at the start, and while the cluster
# has none), and the address of the local cluster's dashboard when it is
# asked for (it is off otherwise).
DEFAULT_WAIT = 60.0
DEFAULT_DASHBOARD = "127.0.0.1:8787"

COUNTS_MAGIC = b"modelkit-counts"
COUNTS_VERSION = b"1"


class JobError(Exception):
    """A failure of the job: a message and the exit status it ends with."""

    # a shard's program refused to count the job in parts
    refused_in_parts = False

    def __init__(self, message, status):
        super().__init__(message, status)  # both, so that it pickles
        self.message = message
        self.status = status


# --- the programs' command lines ----------------------------------------------

_SPACE = " \t\n\v\f\r"
_INT_RE = re.compile(r"[ \t\n\v\f\r]*[+-]?(0[xX][0-9a-fA-F]+|0[0-7]*|[1-9][0-9]*)")
_REAL_RE = re.compile(
    r"[ \t\n\v\f\r]*[+-]?("
    r"0[xX]([0-9a-fA-F]+\.?[0-9a-fA-F]*|\.[0-9a-fA-F]+)([pP][+-]?[0-9]+)?"
    r"|([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?"
    r"|[iI][nN][fF]([iI][nN][iI][tT][yY])?"
    r"|[nN][aA][nN](\([0-9A-Za-z_]*\))?)")


def _number_length(text, pattern):
    """Number of characters the C conversion takes from text (0: none)."""
    m = pattern.match(text)
    return m.end() if m else 0


class Grammar:
    """A program's option grammar, as the program itself gives it
    (PROGRAM --option-table): the kind of every option letter and long
    option name (flag, stop, int, real or string) and the kinds of its
    positional words (word or optional-word), in order."""

    KINDS = ("flag", "stop", "int", "real", "string")

    def __init__(self, text, program):
        lines = text.split("\n")
        if lines[0] != "modelkit-options 1" or lines[-1] != "":
            raise JobError("%s: %s --option-table gave no option table" % (SCRIPT, program),
                           EXIT_USAGE)
        self.letters, self.names, self.words = {}, {}, []
        for line in lines[1:-1]:
            fields = line.split(" ")
            if len(fields) != 3 or not (fields[0] in self.KINDS or fields[0] in ("word", "optional-word")):
                raise JobError("%s: %s --option-table: unexpected line %r" % (SCRIPT, program, line),
                               EXIT_USAGE)
            kind, letter, name = fields
            if kind in ("word", "optional-word"):
                self.words.append(kind)
                continue
            if letter != "-":
                self.letters[letter] = kind
            if name != "-":
                self.names[name] = kind


def program_grammar(program, cwd):
    """Asks the program for its option grammar."""
    try:
        proc = subprocess.run([program, "--option-table"], cwd=cwd, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    except OSError as err:
        raise JobError("%s: cannot run %s: %s" % (SCRIPT, program, err), EXIT_USAGE) from None
    if proc.returncode != 0:
        raise JobError("%s: %s --option-table failed (exit status %d)"
                       % (SCRIPT, program, proc.returncode), EXIT_USAGE)
    return Grammar(proc.stdout.decode("utf-8", "replace"), program)


def scan_words(grammar, words):
    """Splits a program's command line (without the program name) as the
    program does, by its grammar. Returns (items, positionals): items is one
    entry per word, ("pos", word), ("arg", word) for the argument of an
    option given in the next word, or ("opt", word, keys) with keys a list
    of (key, start, end, takes_next_word) spans of the word: key is an
    option letter, or "--name" for a long option (the whole word);
    positionals are the indexes of the positional words. A letter or a name
    the program does not know is kept as it is (the program refuses it)."""
    items, positionals = [], []
    pending = False
    for index, word in enumerate(words):
        if pending:
            items.append(("arg", word))
            pending = False
            continue
        if not word.startswith("-") or len(word) < 2:
            items.append(("pos", word))
            positionals.append(index)
            continue
        if word.startswith("--"):  # "--name", "--name=value", "--name value"
            name, eq, _ = word[2:].partition("=")
            kind = grammar.names.get(name)
            pending = not eq and kind in ("int", "real", "string")
            items.append(("opt", word, [("--" + name, 0, len(word), pending)]))
            continue
        keys = []
        i = 1
        while i < len(word):
            c = word[i]
            kind = grammar.letters.get(c)
            if kind == "string":
                takes_next = i + 1 == len(word)
                keys.append((c, i, len(word), takes_next))
                pending = takes_next
                break
            if kind in ("int", "real"):
                pattern = _INT_RE if kind == "int" else _REAL_RE
                n = _number_length(word[i + 1:], pattern)
                keys.append((c, i, i + 1 + n, False))
                i += 1 + n
                # "-c 2": the program refuses a number in the next word;
                # the word is kept with the option so that the program says so
                nxt = words[index + 1] if index + 1 < len(words) else ""
                if i == len(word) and n == 0 and nxt and _number_length(nxt, pattern) == len(nxt):
                    pending = True
                continue
            keys.append((c, i, i + 1, False))
            if kind == "stop":  # the program stops here
                break
            i += 1
        items.append(("opt", word, keys))
    return items, positionals


def option_keys(items):
    return [key[0] for item in items if item[0] == "opt" for key in item[2]]


def string_option(items, key):
    """The value of the last option `key` (a letter or "--name") that takes
    a value, or None."""
    value = None
    for k, item in enumerate(items):
        if item[0] != "opt":
            continue
        for c, start, end, takes_next in item[2]:
            if c != key:
                continue
            if takes_next:
                value = items[k + 1][1] if k + 1 < len(items) else None
            elif key.startswith("--"):
                value = item[1].partition("=")[2]
            else:
                value = item[1][start + 1:end]
    return value


def without_header_options(items):
    """The words of items without the letters d and h (and h's argument)."""
    return without_letters(items, ("d", "h"))


def without_letters(items, dropped):
    """The words of items without the option letters dropped (and their
    arguments)."""
    words = []
    skip_next = False
    for item in items:
        if item[0] == "arg" and skip_next:
            skip_next = False
            continue
        skip_next = False
        if item[0] != "opt":
            words.append(item[1])
            continue
        word, letters = item[1], item[2]
        kept = [word[s:e] for c, s, e, nxt in letters if c not in dropped]
        skip_next = any(c in dropped and nxt for c, s, e, nxt in letters)
        if len(kept) == len(letters):
            words.append(word)
        elif kept:
            words.append("-" + "".join(kept))
    return words


def without_long_options(items, names):
    """items without the long options of the given names (and the argument
    of one given in the next word)."""
    kept = []
    skip_next = False
    for item in items:
        if item[0] == "arg" and skip_next:
            skip_next = False
            continue
        skip_next = False
        if item[0] == "opt" and item[2] and item[2][0][0] in names:
            skip_next = item[2][0][3]
            continue
        kept.append(item)
    return kept


def item_words(items):
    return [item[1] for item in items]


def _positive_number(text):
    try:
        value = float(text)
    except ValueError:
        return None
    return value if value > 0 and value != float("inf") else None


class Job:
    """One run of the script: what the command line asks for."""

    def __init__(self, argv, cwd=None):
        self.scheduler = None
        self.workers = None
        self.wait = DEFAULT_WAIT
        self.manifest = None
        self.shard_count = None
        self.dashboard = None
        args = list(argv)
        while args and args[0].startswith("--"):
            opt = args.pop(0)
            name, eq, value = opt.partition("=")
            if name == "--scheduler" and value:
                self.scheduler = value
            elif name == "--workers" and eq:
                try:
                    self.workers = int(value)
                except ValueError:
                    self.workers = 0
                if self.workers < 1:
                    raise JobError("%s: the number of workers must be a positive integer\n%s"
                                   % (SCRIPT, USAGE), EXIT_USAGE)
            elif name == "--wait" and eq:
                self.wait = _positive_number(value)
                if self.wait is None:
                    raise JobError("%s: --wait takes a positive number of seconds\n%s"
                                   % (SCRIPT, USAGE), EXIT_USAGE)
            elif name == "--manifest" and value:
                self.manifest = value
            elif name == "--shard-count" and eq:
                self.shard_count = int(value) if re.fullmatch(r"[0-9]+", value) else 0
                if self.shard_count < 1:
                    raise JobError("%s: the number of shards must be a positive integer\n%s"
                                   % (SCRIPT, USAGE), EXIT_USAGE)
            elif name == "--dashboard" and (not eq or value):
                self.dashboard = value if eq else DEFAULT_DASHBOARD
            else:
                raise JobError("%s: unknown option %s\n%s" % (SCRIPT, opt, USAGE), EXIT_USAGE)
        if self.scheduler and self.workers:
            raise JobError("%s: --scheduler and --workers exclude each other\n%s"
                           % (SCRIPT, USAGE), EXIT_USAGE)
        if self.manifest and self.shard_count:
            raise JobError("%s: --manifest and --shard-count exclude each other\n%s"
                           % (SCRIPT, USAGE), EXIT_USAGE)
        if self.scheduler and self.dashboard:
            raise JobError("%s: --dashboard is the local cluster's; a scheduler of its own serves "
                           "its dashboard itself\n%s" % (SCRIPT, USAGE), EXIT_USAGE)
        if len(args) < 4:
            raise JobError(USAGE, EXIT_USAGE)
        self.program = args[0]
        self.kind = os.path.basename(self.program)
        if self.kind not in PROGRAMS:
            raise JobError("%s: PROGRAM must be depmeter or netscore, not %s"
                           % (SCRIPT, self.program), EXIT_USAGE)
        self.shards, self.outfile = args[-2], args[-1]
        self.words = args[1:-2]
        self.cwd = cwd or os.getcwd()
        grammar = program_grammar(self.program, self.cwd)
        items, positionals = scan_words(grammar, self.words + [self.shards, self.outfile])
        keys = option_keys(items[:-2])
        # With --auto, depmeter takes its domains from the data: the domain
        # file may be left out.
        counts = (len(grammar.words),)
        if "--auto" in keys and grammar.names.get("auto") == "flag":
            counts = (len(grammar.words) - 1, len(grammar.words))
        if (len(positionals) not in counts
                or positionals[-2:] != [len(self.words), len(self.words) + 1]):
            raise JobError("%s: the program's arguments must be one %s file, then SHARDS and "
                           "OUTFILE as the last two words\n%s"
                           % (SCRIPT, PROGRAMS[self.kind], USAGE), EXIT_USAGE)
        items = items[:-2]
        if "N" in keys:
            raise JobError("%s: -N is this script's own step; leave it out" % SCRIPT, EXIT_USAGE)
        for key in keys:
            kind = grammar.names.get(key[2:]) if key.startswith("--") else grammar.letters.get(key)
            if kind == "stop":
                shown = key if key.startswith("--") else "-" + key
                raise JobError("%s: %s runs no job; run %s %s directly"
                               % (SCRIPT, shown, self.kind, shown), EXIT_USAGE)
        if len(positionals) == len(grammar.words):
            description = items[positionals[0]][1]
            if description == "" or (self.kind == "depmeter" and description == "-"):
                raise JobError("%s: the description file cannot be the standard input" % SCRIPT,
                               EXIT_USAGE)
        for key, what in (("h", "header"), ("c", "reference")):
            if key == "c" and self.kind != "netscore":
                continue
            name = string_option(items, key)
            if name is not None and name in ("", "-"):
                raise JobError("%s: the %s file cannot be the standard input" % (SCRIPT, what),
                               EXIT_USAGE)
        if not os.path.isdir(os.path.join(self.cwd, self.shards)):
            raise JobError("%s: %s is not a directory of shards" % (SCRIPT, self.shards), EXIT_USAGE)
        # --bins bins the values of the whole table: the shards' count tables
        # keep the values as read and the final run bins them. Equal-frequency
        # bins are refused all the same (give the bounds, or N:width).
        bins = string_option(items, "--bins")
        if bins is not None and re.fullmatch(r"[0-9]+", bins):
            raise JobError("%s: --bins=%s (equal-frequency bins) needs the whole table; give the bounds "
                           "(--bins=e0,e1,...) or --bins=%s:width" % (SCRIPT, bins, bins), EXIT_USAGE)
        self.shard_words = item_words(without_long_options(items, ("--bins",)))
        # The count tables hold the columns chosen by --columns and --ignore only.
        self.final_words = ["-n"] + without_header_options(without_long_options(items, ("--columns", "--ignore")))
        # The partial route: the program counts each shard into a partial
        # file (--partial), the partial files are added (--merge), and the
        # results written from the sum (--from-partial) with the user's
        # options (the header options are the shards' only).
        self.in_parts = grammar.names.get("partial") == "flag" and bins is None
        self.from_partial_words = without_header_options(items)
        self.partial_words = self.shard_words
        if self.kind == "netscore":
            # netscore compares with a reference network in the report only
            self.partial_words = without_letters(items, ("c",))
        if self.kind == "netscore" and "--table-name" not in keys:
            # netscore's report names the table: SHARDS, as the user gave it
            self.final_words.append("--table-name=" + self.shards)
            self.from_partial_words.append("--table-name=" + self.shards)
        # Each shard's own header record is compared with the first one's
        # (fields split as the program splits them), unless the shards
        # have none (-d, -h).
        self.header_reading = None
        if "d" not in keys and "h" not in keys:
            self.header_reading = {
                "csv": "--csv" in keys,
                "classes": {c: string_option(items, c) for c in "rfbC"}}
        self.shard_names = select_shards(self)


def list_shards(directory):
    """The files of the directory in byte order of their names, without
    hidden files and directories, each with whether it is empty; a link
    that leads nowhere is kept, so that its shard fails visibly."""
    names = []
    for entry in os.scandir(directory):
        if entry.name.startswith("."):
            continue
        empty = False
        try:
            if entry.is_dir():
                continue
            empty = entry.stat().st_size == 0
        except OSError:
            pass
        names.append((entry.name, empty))
    return sorted(names, key=lambda item: os.fsencode(item[0]))


def read_manifest(job, directory):
    """The shard names the manifest lists (one a line; empty lines are
    skipped), and the file itself when it lies among the shards."""
    path = os.path.join(job.cwd, job.manifest)
    try:
        with open(path, "rb") as stream:
            text = stream.read()
        itself = os.stat(path)
    except OSError as err:
        raise JobError("%s: cannot read the manifest %s: %s" % (SCRIPT, job.manifest, err.strerror),
                       EXIT_NO_SHARD) from None
    names = []
    for line in text.split(b"\n"):
        line = line[:-1] if line.endswith(b"\r") else line
        if line:
            names.append(os.fsdecode(line))
    return names, itself


def select_shards(job):
    """The shards of the job, in byte order of their names: checked against
    the manifest or the expected count, empty files left out (they add
    nothing to the concatenation)."""
    directory = os.path.join(job.cwd, job.shards)
    found = list_shards(directory)
    if job.manifest is not None:
        listed, itself = read_manifest(job, directory)
        def is_manifest(name):
            try:
                return os.path.samestat(os.stat(os.path.join(directory, name)), itself)
            except OSError:
                return False
        found = [item for item in found if not is_manifest(item[0])]
        present = {name for name, _ in found}
        missing = [name for name in listed if name not in present]
        if missing:
            raise JobError("%s: %s: %d shard(s) of the manifest missing, the first: %s"
                           % (SCRIPT, job.shards, len(missing), missing[0]), EXIT_NO_SHARD)
        wanted = set(listed)
        extra = [name for name, _ in found if name not in wanted]
        if extra:
            raise JobError("%s: %s: %d file(s) not in the manifest, the first: %s"
                           % (SCRIPT, job.shards, len(extra), extra[0]), EXIT_NO_SHARD)
    if job.shard_count is not None and len(found) != job.shard_count:
        raise JobError("%s: %s holds %d shard(s), not %d" % (SCRIPT, job.shards, len(found), job.shard_count),
                       EXIT_NO_SHARD)
    names = [name for name, empty in found if not empty]
    if not names:
        raise JobError("%s: no shard in %s" % (SCRIPT, job.shards), EXIT_USAGE)
    return names


# --- OUTFILE ------------------------------------------------------------------

def follow_links(path):
    """The file that writing to path reaches: symbolic links followed (at
    most 40 of them), each relative one from its own directory; the end of
    the chain need not exist."""
    for _ in range(40):
        try:
            if not os.path.islink(path):
                return path
            link = os.readlink(path)
        except OSError:
            return path
        path = link if link.startswith("/") else os.path.join(os.path.dirname(path) or ".", link)
    return path


def check_outfile(job):
    """Refuses, before any work, an OUTFILE the final run could not write:
    one in a directory that is missing or may not be written, or a file
    that may not be written. The final run writes it as the programs write
    their result files (a temporary file beside it, renamed at the end; an
    existing file's permissions kept; a symbolic link followed)."""
    if job.outfile in ("", "-"):
        return

    def refuse(why):
        raise JobError("%s: cannot write %s: %s" % (SCRIPT, job.outfile, why), EXIT_OUTPUT)

    target = follow_links(os.path.join(job.cwd, job.outfile))
    try:
        st = os.stat(target)
    except FileNotFoundError:
        st = None
    except OSError as err:
        refuse(err.strerror)
    if st is not None:
        if not os.access(target, os.W_OK, effective_ids=True):
            refuse(os.strerror(errno.EACCES))
        if not stat.S_ISREG(st.st_mode):
            return  # a device or a FIFO: written directly
    directory = os.path.dirname(target) or "."
    try:
        dst = os.stat(directory)
    except OSError as err:
        refuse(err.strerror)
    if not stat.S_ISDIR(dst.st_mode):
        refuse(os.strerror(errno.ENOTDIR))
    if not os.access(directory, os.W_OK | os.X_OK, effective_ids=True):
        refuse(os.strerror(errno.EACCES))


# --- header records -----------------------------------------------------------

_RECORD, _FIELD, _BLANK, _COMMENT = 1, 2, 4, 16
_ESCAPES = {"a": 7, "b": 8, "f": 12, "n": 10, "r": 13, "t": 9, "v": 11}
_HEADER_LIMIT = 1 << 20


def decode_chars(text):
    """The characters of a separator option, with the programs' escapes
    (\\n, \\t, octal \\054, hexadecimal \\x2c, \\ before any other
    character)."""
    data = os.fsencode(text)
    chars, i = [], 0
    while i < len(data):
        c = data[i]
        i += 1
        if c != 0x5c or i == len(data):
            chars.append(c)
            continue
        e = chr(data[i])
        if e in _ESCAPES:
            chars.append(_ESCAPES[e])
            i += 1
        elif e in "01234567":
            j = i
            while j < len(data) and j < i + 3 and chr(data[j]) in "01234567":
                j += 1
            chars.append(int(data[i:j], 8) % 256)
            i = j
        elif e == "x" and i + 1 < len(data) and chr(data[i + 1]) in string.hexdigits:
            j = i + 1
            while j < len(data) and j < i + 3 and chr(data[j]) in string.hexdigits:
                j += 1
            chars.append(int(data[i + 1:j], 16))
            i = j
        else:
            chars.append(data[i])
            i += 1
    return chars


def header_classes(given):
    """The class of every byte value: the defaults, each class the options
    give replaced as a whole."""
    defaults = {"r": b"\n", "f": b" \t,", "b": b" \t\r", "C": b"#"}
    bits = {"r": _RECORD, "f": _FIELD, "b": _BLANK, "C": _COMMENT}
    classes = [0] * 256
    for key, bit in bits.items():
        chars = decode_chars(given[key]) if given.get(key) is not None else list(defaults[key])
        for c in chars:
            classes[c] |= bit
    return classes


def split_header(data, classes):
    """The fields of the first record of data that is not a comment line,
    split and trimmed as the programs' table reader does."""
    n, i = len(data), 0
    while i < n and classes[data[i]] & _COMMENT:
        while i < n and not classes[data[i]] & _RECORD:
            i += 1
        i += 1
    fields = []
    while True:
        while i < n and classes[data[i]] & _BLANK:
            i += 1
        if i >= n:
            fields.append(b"")
            return fields
        if classes[data[i]] & (_FIELD | _RECORD):
            fields.append(b"")
            if not classes[data[i]] & _FIELD:
                return fields
            i += 1
            continue
        j = i
        while j < n and not classes[data[j]] & (_FIELD | _RECORD):
            j += 1
        k = j
        while k > i and classes[data[k - 1]] & _BLANK:
            k -= 1
        fields.append(data[i:k])
        if j >= n or not classes[data[j]] & _FIELD:
            return fields
        i = j + 1
        if classes[data[j]] & _BLANK:
            while i < n and classes[data[i]] & _BLANK:
                i += 1
            if i >= n:
                return fields
            if classes[data[i]] & _RECORD:
                return fields
            if classes[data[i]] & _FIELD:
                i += 1


def shard_header(path, reading):
    """The fields of a shard's header record (None: the shards have none)."""
    if reading is None:
        return None
    with open(path, "rb") as stream:
        data = stream.read(_HEADER_LIMIT)
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    if reading["csv"]:
        rows = csv.reader(io.StringIO(data.decode("latin-1"), newline=""))
        row = next(rows, [])
        return [field.strip(" \t\r") for field in row]
    return split_header(data, header_classes(reading["classes"]))


# --- count tables -------------------------------------------------------------

class Counts:
    """A shard's checked count table: the header record (the columns'
    attribute names, then the weight column's name), the record and field
    separators, and the records as written, one after another."""

    def __init__(self, shard, header, rsep, fsep, records, count):
        self.shard = shard
        self.header = header
        self.rsep = rsep
        self.fsep = fsep
        self.records = records
        self.count = count
        self.columns = None  # the fields of the shard's own header record


def read_counts(data, name):
    """Checks a count table written by PROGRAM -N. The file is

        modelkit-counts 1 R F C N W H B\n
        header record     (H bytes)
        N records         (B bytes)

    with R and F the byte values of the record and the field separator, C the
    number of attribute columns, N the number of records and W their total
    weight; every record (the header too) is C + 1 fields joined by F and
    ended by R, the last field a weight. A file of another form or of other
    lengths (another file, a truncated one) is an error, never a smaller
    count. The records themselves are read, and checked, by the program."""

    def bad(why):
        raise JobError("%s: %s: not a valid count table (%s)" % (SCRIPT, name, why),
                       EXIT_BAD_COUNTS)

    line_end = data.find(b"\n")
    if line_end < 0:
        bad("no first line")
    head = data[:line_end].split(b" ")
    if len(head) != 9 or head[0] != COUNTS_MAGIC:
        if head[0] == COUNTS_MAGIC and len(head) > 1 and head[1] != COUNTS_VERSION:
            bad("format version %s" % head[1].decode("ascii", "replace"))
        bad("no count table header")
    if head[1] != COUNTS_VERSION:
        bad("format version %s" % head[1].decode("ascii", "replace"))
    try:
        rsep, fsep, columns, count, header_size, size = (int(x) for x in head[2:6] + head[7:9])
        float(head[6])
    except ValueError:
        bad("malformed first line")
    if (not (0 <= rsep < 256 and 0 <= fsep < 256) or rsep == fsep or columns < 1 or count < 0
            or header_size < 1 or size < 0):
        bad("malformed first line")
    body = data[line_end + 1:]
    if len(body) != header_size + size:
        bad("%d bytes where %d were announced" % (len(body), header_size + size))
    rsep, fsep = bytes([rsep]), bytes([fsep])
    header, records = body[:header_size], body[header_size:]
    if not header.endswith(rsep) or (size and not records.endswith(rsep)) or (count == 0) != (size == 0):
        bad("records not ended")
    return Counts(name, header[:-1], rsep, fsep, records, count)


# --- tasks (run on the workers) -----------------------------------------------

def last_message(stderr, program):
    """The program's error message: the text after the last line that
    begins with its name and a colon, else the last line."""
    text = stderr.decode("utf-8", "replace").rstrip("\n")
    marker = "\n" + program + ": "
    at = text.rfind(marker)
    if at >= 0:
        return text[at + 1:]
    lines = text.split("\n")
    return lines[-1] if lines else ""


def _exit_status(returncode):
    return returncode if returncode >= 0 else 128 - returncode


def _end_with_parent():
    """In the child, before the program starts: the program is killed when
    the thread that started it (a worker's) ends, so that a lost worker
    leaves no program behind."""
    try:
        import ctypes
        libc = ctypes.CDLL(None, use_errno=True)
        pr_set_pdeathsig = 1
        prctl = libc.prctl
    except (OSError, AttributeError):
        return None
    return lambda: prctl(pr_set_pdeathsig, signal.SIGKILL)


def run_program(argv, cwd, cancel):
    """Runs a program on a worker and returns (exit status, standard output,
    standard error). The program runs in a process group of its own, which
    is ended when the job is cancelled (the event named cancel is set)."""
    import threading
    proc = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, start_new_session=True,
                            preexec_fn=_end_with_parent())
    done = threading.Event()

    def watch(event):
        try:
            while not done.is_set():
                if event.wait(timeout=1):
                    end_group(proc)
                    return
        except Exception:  # the scheduler is gone: the worker goes too
            return

    if cancel:
        from distributed import Event
        threading.Thread(target=watch, args=(Event(cancel),), daemon=True).start()
    try:
        out, err = proc.communicate()
    finally:
        done.set()
        if proc.poll() is None:
            end_group(proc)
    return _exit_status(proc.returncode), out, err


def end_group(proc):
    """Ends a program's process group: SIGTERM (a program removes its
    temporary files), SIGKILL after five seconds."""
    for sig, grace in ((signal.SIGTERM, 5), (signal.SIGKILL, None)):
        try:
            os.killpg(proc.pid, sig)
        except OSError:
            return
        try:
            proc.wait(grace)
            return
        except subprocess.TimeoutExpired:
            pass


def count_shard(program, words, shards, name, cwd, reading, cancel):
    """One shard's count table, made by the program's own reader, with the
    fields of the shard's own header record."""
    path = os.path.join(shards, name)
    try:
        status, out, err = run_program([program, "-N"] + list(words) + [path, "-"], cwd, cancel)
    except OSError as err:
        raise JobError("%s: shard %s: cannot run %s: %s" % (SCRIPT, path, program, err),
                       EXIT_USAGE) from None
    if status != 0:
        raise JobError("%s: shard %s failed (exit status %d):\n%s"
                       % (SCRIPT, path, status, last_message(err, program)), status)
    counts = read_counts(out, path)
    try:
        counts.columns = shard_header(os.path.join(cwd, path), reading)
    except OSError:
        counts.columns = None
    return counts


# --- the cluster --------------------------------------------------------------

class Interrupted(BaseException):
    """A signal that ends the job (SIGTERM, SIGINT, SIGHUP)."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def _one_line(err):
    text = str(err).strip()
    return text.split("\n")[0] if text else type(err).__name__


class Session:
    """The cluster of one job: the client (of the given scheduler, or of a
    local cluster of its own), the tasks submitted, and the waiting for
    them, which fails when the cluster has no worker for --wait seconds or
    the scheduler is lost."""

    POLL = 0.5

    def __init__(self, job, client=None):
        self.job = job
        self.client = client
        self.own = client is None
        self.cluster = None
        self.labels = {}
        self.futures = []
        self.cancel = "dask_run-cancel-" + uuid.uuid4().hex
        self.cancelled = False
        self.tmpdir = None
        self.saved_stderr = None

    def address(self):
        return self.job.scheduler or "the local cluster"

    def __enter__(self):
        try:
            from distributed import Client, LocalCluster
        except ImportError:
            raise JobError("%s: Dask's distributed scheduler is not installed "
                           "(Debian: python3-dask python3-distributed)" % SCRIPT, EXIT_CLUSTER) from None
        job = self.job
        self.tmpdir = make_tmpdir()
        # the engine's own reports (a lost connection, a failed reconnection)
        # are not the job's: its failures are reported in one line each
        logging.disable(logging.CRITICAL)
        try:
            if self.own and job.scheduler:
                self.client = Client(job.scheduler, timeout=job.wait)
            elif self.own:
                # Every listening socket on the loopback address: the
                # scheduler's and the workers' HTTP servers too (which
                # listen on every address unless told otherwise); the
                # scheduler's dashboard only when asked for.
                # The worker processes' own reports (a worker that stops
                # while it starts prints a traceback) go nowhere: the job's
                # failures are reported in one line each.
                self.quiet_workers()
                self.cluster = LocalCluster(
                    n_workers=job.workers or os.cpu_count() or 1, threads_per_worker=1, processes=True,
                    host="127.0.0.1", dashboard_address=job.dashboard or "127.0.0.1:0",
                    scheduler_kwargs={"dashboard": job.dashboard is not None},
                    worker_dashboard_address="127.0.0.1:0", local_directory=self.tmpdir,
                    silence_logs=logging.CRITICAL)
                self.client = Client(self.cluster)
                if job.dashboard:
                    sys.stderr.write("%s: dashboard: %s\n" % (SCRIPT, self.cluster.dashboard_link))
                    sys.stderr.flush()
        except BaseException as err:
            self.__exit__(None, None, None)
            if not isinstance(err, Exception):
                raise
            raise JobError("%s: cannot reach the scheduler at %s: %s"
                           % (SCRIPT, self.address(), _one_line(err)), EXIT_CLUSTER) from None
        try:
            self.client.wait_for_workers(1, timeout=job.wait)
        except Exception as err:
            self.__exit__(None, None, None)
            if isinstance(err, TimeoutError) or "Timed out" in str(err):
                raise JobError("%s: no worker joined the cluster at %s within %g second(s)"
                               % (SCRIPT, self.address(), job.wait), EXIT_CLUSTER) from None
            raise JobError("%s: lost the scheduler at %s: %s"
                           % (SCRIPT, self.address(), _one_line(err)), EXIT_CLUSTER) from None
        return self

    def __exit__(self, kind, value, trace):
        if kind is not None:
            self.abort()
        if self.own and self.client is not None:
            try:
                self.client.close()
            except Exception:
                pass
        if self.cluster is not None:
            try:
                self.cluster.close()
            except Exception:
                pass
        self.client = self.cluster = None
        if self.saved_stderr is not None:
            sys.stderr.flush()
            os.dup2(self.saved_stderr[0], 2)
            os.close(self.saved_stderr[0])
            sys.stderr = self.saved_stderr[1]
            self.saved_stderr = None
        if self.tmpdir is not None:
            shutil.rmtree(self.tmpdir, ignore_errors=True)
            self.tmpdir = None
        return False

    def quiet_workers(self):
        """Points the standard error stream that processes started from now
        on inherit to /dev/null; the script's own messages keep going to the
        real one."""
        try:
            sys.stderr.flush()
            saved = os.dup(2)
            null = os.open(os.devnull, os.O_WRONLY)
        except OSError:
            return
        os.dup2(null, 2)
        os.close(null)
        self.saved_stderr = (saved, sys.stderr)
        sys.stderr = open(os.dup(saved), "w", errors="backslashreplace")

    def reset(self):
        """Forgets the tasks of a route given up (after abort)."""
        self.labels, self.futures = {}, []
        self.cancel = "dask_run-cancel-" + uuid.uuid4().hex
        self.cancelled = False

    def map(self, labels, func, items, *args):
        """One task per item: func(*args, item)."""
        futures = self.client.map(lambda item, args=args: func(*args, item), items, pure=False)
        for label, future in zip(labels, futures):
            self.labels[future.key] = label
        self.futures.extend(futures)
        return futures

    def submit(self, label, func, *args):
        future = self.client.submit(func, *args, pure=False)
        self.labels[future.key] = label
        self.futures.append(future)
        return future

    def abort(self):
        """Cancels the job's tasks and ends the programs they run."""
        if self.cancelled or self.client is None or not self.futures:
            return
        self.cancelled = True
        try:
            from distributed import Event
            self.client.cancel(self.futures)
            Event(self.cancel, client=self.client).set()
            # the tasks' programs are ended in a second; then the event goes
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and self._running():
                time.sleep(0.2)
            Event(self.cancel, client=self.client).clear()
        except Exception:
            pass

    def _running(self):
        keys = set(self.labels)
        processing = self.client.processing()
        return any(key in keys for tasks in processing.values() for key in tasks)

    def _check_cluster(self, since):
        """Returns the time since which the cluster has had no worker (None:
        it has workers); fails when that has lasted --wait seconds or the
        scheduler is lost."""
        try:
            workers = len(self.client.nthreads())
        except Exception as err:
            raise JobError("%s: lost the scheduler at %s: %s"
                           % (SCRIPT, self.address(), _one_line(err)), EXIT_CLUSTER) from None
        if self.client.status not in ("running", "connecting"):
            raise JobError("%s: lost the scheduler at %s" % (SCRIPT, self.address()), EXIT_CLUSTER)
        now = time.monotonic()
        if workers:
            return None
        if since is None:
            return now
        if now - since >= self.job.wait:
            raise JobError("%s: the cluster at %s has had no worker for %g second(s)"
                           % (SCRIPT, self.address(), self.job.wait), EXIT_CLUSTER)
        return since

    def result(self, future):
        """The result of a task, or its failure as the job's: the task's own
        (a shard that fails), a task whose workers were all lost (named by
        its shard), a lost scheduler, a cluster without workers."""
        self.settle(future)
        return self.outcome(future)

    def first_failure(self, futures):
        """The failure of the first task of futures (in their order) that
        failed, once every task before it has ended; None when none failed.
        No result is fetched."""
        for future in futures:
            self.settle(future)
            if future.status == "error":
                try:
                    self.outcome(future)
                except JobError as err:
                    return err
        return None

    def settle(self, future):
        """Waits until the task has ended (finished or failed)."""
        from distributed import wait
        since = None
        while True:
            try:
                wait([future], timeout=self.POLL)
            except TimeoutError:
                pass
            except Exception as err:  # a closed connection, the client closed
                if self.client.status == "running":
                    raise JobError("%s: the cluster failed: %s: %s"
                                   % (SCRIPT, type(err).__name__, _one_line(err)), EXIT_CLUSTER) from None
                raise JobError("%s: lost the scheduler at %s" % (SCRIPT, self.address()),
                               EXIT_CLUSTER) from None
            status = future.status
            if status in ("finished", "error"):
                break
            if status == "cancelled":
                raise JobError("%s: the cluster at %s cancelled the task of %s (scheduler lost?)"
                               % (SCRIPT, self.address(), self.labels.get(future.key, future.key)),
                               EXIT_CLUSTER)
            since = self._check_cluster(since)

    def outcome(self, future):
        """The result of a task that has ended, or its failure as the job's."""
        try:
            return future.result()
        except JobError:
            raise
        except Exception as err:
            key = getattr(err, "task", None) if type(err).__name__ == "KilledWorker" else None
            if key is not None:
                raise JobError("%s: %s: every worker that ran it was lost (%d times); the cluster failed"
                               % (SCRIPT, self.labels.get(key, key), err.allowed_failures), EXIT_CLUSTER) from None
            raise JobError("%s: the cluster failed: %s: %s" % (SCRIPT, type(err).__name__, _one_line(err)),
                           EXIT_CLUSTER) from None


# --- the count-table route ------------------------------------------------------

def make_tmpdir():
    try:
        return tempfile.mkdtemp(prefix="dask_run-")
    except OSError as err:
        raise JobError("%s: cannot make a temporary directory in %s: %s"
                       % (SCRIPT, tempfile.gettempdir(), err.strerror), EXIT_OUTPUT) from None


def gather_counts(session, job, stream):
    """Submits one task per shard and writes the count tables, shard after
    shard, as one table to stream: the first header record, then every
    shard's records. A failed job reports the first failed shard in shard
    order; every shard's header record must have the fields of the first
    one's. Returns the number of records written."""
    futures = [session.submit("shard " + os.path.join(job.shards, name), count_shard, job.program,
                              job.shard_words, job.shards, name, job.cwd, job.header_reading,
                              session.cancel)
               for name in job.shard_names]
    first = None
    written = 0
    for k, future in enumerate(futures):
        counts = session.result(future)
        futures[k] = None  # the worker may forget it
        if first is None:
            first = counts
            stream.write(counts.header + counts.rsep)
        elif ((counts.header, counts.rsep, counts.fsep) != (first.header, first.rsep, first.fsep)
              or (counts.columns is not None and first.columns is not None
                  and counts.columns != first.columns)):
            raise JobError("%s: shard %s does not have the columns of shard %s"
                           % (SCRIPT, counts.shard, first.shard), EXIT_USAGE)
        stream.write(counts.records)
        written += counts.count
    return written


def run_final(job, argv, what="counts"):
    """Runs the program here (the final step); its result goes to OUTFILE,
    which the program writes as it writes its result files."""
    to_stdout = job.outfile in ("", "-")
    proc = subprocess.Popen(argv + [job.outfile], cwd=job.cwd, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE if to_stdout else subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    try:
        out, err = proc.communicate()
    except BaseException:
        proc.terminate()
        proc.wait()
        raise
    status = _exit_status(proc.returncode)
    if status != 0:
        raise JobError("%s: the run on the shards' %s failed (exit status %d):\n%s"
                       % (SCRIPT, what, status, last_message(err, job.program)), status)
    if to_stdout:
        try:
            sys.stdout.buffer.write(out)
            sys.stdout.buffer.flush()
        except OSError as err:
            raise JobError("%s: cannot write the standard output: %s" % (SCRIPT, err.strerror),
                           EXIT_OUTPUT) from None


def count_route(job, session):
    """Gathers the count tables into a temporary table and runs the program
    on it, here."""
    table = os.path.join(session.tmpdir, "counts.tab")
    try:
        stream = open(table, "wb")
    except OSError as err:
        raise JobError("%s: cannot write %s: %s" % (SCRIPT, table, err.strerror), EXIT_OUTPUT) from None
    with stream:
        gather_counts(session, job, stream)
    run_final(job, [job.program] + job.final_words + [table])


# --- the partial route ------------------------------------------------------------

# A program whose option table has --partial counts a slice of the records
# into a partial file, adds partial files (--merge) and writes the results
# from one (--from-partial). It refuses a job that needs the whole table
# (before it reads a record) with a message about --partial, and data it
# cannot count exactly while reading (a weight below 0 or of too many bits,
# joint tables of too many cells) with these messages: such jobs take the
# count-table route, as before.
PARTIAL_REFUSAL = re.compile(r"[^\n]*?: --partial[: ]|[^\n]*cannot be summed exactly while counting"
                             r"|[^\n]*to count while reading the table")
MERGE_FAN_IN = 8


class Partial:
    """A partial file made on a worker: its bytes, the first shard it
    counts, and the fields of that shard's header record."""

    def __init__(self, shard, data, columns):
        self.shard = shard
        self.data = data
        self.columns = columns


def version_line(program, cwd):
    """The program's --version line without the program's name (which is
    the path it was started with); None when it cannot be run."""
    try:
        proc = subprocess.run([program, "--version"], cwd=cwd, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
    except OSError:
        return None
    line = proc.stdout.decode("utf-8", "replace").split("\n")[0]
    at = line.find(" version ")
    return line[at + 1:] if at >= 0 else line


def worker_facts(program, cwd):
    """On a worker: its program's version line and the cores it may use."""
    return version_line(program, cwd), len(os.sched_getaffinity(0))


def survey_workers(session, job):
    """Checks that every worker runs the client's program version, and gives
    each its share of its machine's cores (the cores its process may use,
    divided among the threads of the workers there): --threads for the
    programs it runs."""
    here = version_line(job.program, job.cwd)
    client = session.client
    facts = client.run(worker_facts, job.program, job.cwd)
    for address, (version, _) in sorted(facts.items()):
        if version != here:
            raise JobError("%s: %s on %s is '%s', not '%s' as here: install one version everywhere"
                           % (SCRIPT, job.program, address, version, here), EXIT_CLUSTER)
    info = client.scheduler_info()["workers"]
    per_host = {}
    for address, worker in info.items():
        per_host[worker["host"]] = per_host.get(worker["host"], 0) + max(1, worker.get("nthreads", 1))
    return {address: max(1, facts[address][1] // per_host[worker["host"]])
            for address, worker in info.items() if address in facts}


def task_threads(threads):
    """--threads for a task's program: the worker's share of its machine's
    cores (one for a worker that joined after the survey)."""
    from distributed import get_worker
    try:
        return threads.get(get_worker().address, 1)
    except ValueError:
        return 1


def partial_shard(program, words, shards, cwd, reading, threads, cancel, name):
    """One shard's partial file, made by the program's own reader."""
    path = os.path.join(shards, name)
    tmpdir = tempfile.mkdtemp(prefix="dask_run-part-")
    try:
        part = os.path.join(tmpdir, "part")
        argv = [program, "--partial", "--threads=%d" % task_threads(threads)] + list(words) + [path, part]
        try:
            status, _, err = run_program(argv, cwd, cancel)
        except OSError as err:
            raise JobError("%s: shard %s: cannot run %s: %s" % (SCRIPT, path, program, err),
                           EXIT_USAGE) from None
        if status != 0:
            message = last_message(err, program)
            failure = JobError("%s: shard %s failed (exit status %d):\n%s" % (SCRIPT, path, status, message),
                               status)
            failure.refused_in_parts = PARTIAL_REFUSAL.match(message) is not None
            raise failure
        with open(part, "rb") as stream:
            data = stream.read()
    finally:
        shutil.rmtree(tmpdir, ignore_errors=True)
    try:
        columns = shard_header(os.path.join(cwd, path), reading)
    except OSError:
        columns = None
    return Partial(path, data, columns)


def merge_partials(program, cwd, cancel, *parts):
    """The partial files added in their order (--merge), on a worker; the
    shards' header records must have the same fields."""
    for part in parts[1:]:
        if part.columns is not None and parts[0].columns is not None and part.columns != parts[0].columns:
            raise JobError("%s: shard %s does not have the columns of shard %s"
                           % (SCRIPT, part.shard, parts[0].shard), EXIT_USAGE)
    tmpdir = tempfile.mkdtemp(prefix="dask_run-merge-")
    try:
        files = []
        for k, part in enumerate(parts):
            files.append(os.path.join(tmpdir, "%d.part" % k))
            with open(files[-1], "wb") as stream:
                stream.write(part.data)
        out = os.path.join(tmpdir, "sum.part")
        status, _, err = run_program([program, "--merge"] + files + [out], cwd, cancel)
        if status != 0:
            raise JobError("%s: the merge of the partial files of shards %s to %s failed (exit status %d):\n%s"
                           % (SCRIPT, parts[0].shard, parts[-1].shard, status, last_message(err, program)),
                           status)
        with open(out, "rb") as stream:
            data = stream.read()
    finally:
        shutil.rmtree(tmpdir, ignore_errors=True)
    return Partial(parts[0].shard, data, parts[0].columns)


def partial_route(job, session):
    """Counts every shard into a partial file on the workers, adds them in
    a tree of merges on the workers (left to right, so that values keep the
    order of the concatenated table), and writes the results here from the
    one merged partial file. Returns False when the program refuses the job
    in parts (it needs the whole table): the count-table route serves it."""
    threads = survey_workers(session, job)
    parts = session.map(["shard " + os.path.join(job.shards, name) for name in job.shard_names],
                        partial_shard, job.shard_names, job.program, job.partial_words, job.shards, job.cwd,
                        job.header_reading, threads, session.cancel)
    level = parts
    while len(level) > 1:
        groups = [level[k:k + MERGE_FAN_IN] for k in range(0, len(level), MERGE_FAN_IN)]
        level = [group[0] if len(group) == 1 else
                 session.submit("the merge of %d partial files" % len(group), merge_partials, job.program,
                                job.cwd, session.cancel, *group)
                 for group in groups]
    session.settle(level[0])
    if level[0].status == "error":
        # the first shard in order that failed, else the merge's failure
        failure = session.first_failure(parts)
        if failure is None:
            session.outcome(level[0])
        if failure.refused_in_parts:
            session.abort()
            session.reset()
            return False
        raise failure
    merged = session.outcome(level[0])
    part = os.path.join(session.tmpdir, "merged.part")
    try:
        with open(part, "wb") as stream:
            stream.write(merged.data)
    except OSError as err:
        raise JobError("%s: cannot write %s: %s" % (SCRIPT, part, err.strerror), EXIT_OUTPUT) from None
    del merged
    run_final(job, [job.program, "--from-partial"] + job.from_partial_words + [part], "partial file")
    return True


def run_job(job, client=None):
    """Runs the job on client, or on a cluster of its own: on merged
    partial files where the program counts the job in parts, else on count
    tables."""
    with Session(job, client) as session:
        if not (job.in_parts and partial_route(job, session)):
            count_route(job, session)


def _raise_interrupted(signum, frame):
    # the cleanup that follows is not interrupted again
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, signal.SIG_IGN)
    raise Interrupted(signum)


def main(argv, client=None):
    """Runs the script; returns its exit status. A signal that ends it
    (SIGTERM, SIGINT, SIGHUP) cancels the tasks, ends their programs and
    removes the temporary files, then raises Interrupted."""
    saved = {}
    if threading_main():
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            saved[sig] = signal.signal(sig, _raise_interrupted)
    try:
        job = Job(argv)
        check_outfile(job)
        run_job(job, client)
    except JobError as err:
        sys.stderr.write(err.message + "\n")
        return err.status
    finally:
        for sig, handler in saved.items():
            signal.signal(sig, handler)
    return 0


def threading_main():
    import threading
    return threading.current_thread() is threading.main_thread()


def _reexec_with_debian_python():
    """Debian's python3-dask serves /usr/bin/python3; another python3 first
    on the PATH (a virtual environment, pyenv) may lack it."""
    try:
        import distributed  # noqa: F401
    except ImportError:
        debian = "/usr/bin/python3"
        if os.path.realpath(sys.executable) != os.path.realpath(debian) and os.access(debian, os.X_OK):
            os.execv(debian, [debian] + sys.argv)


if __name__ == "__main__":
    _reexec_with_debian_python()
    try:
        status = main(sys.argv[1:])
    except Interrupted as stop:
        sys.stderr.flush()
        signal.signal(stop.signum, signal.SIG_DFL)
        os.kill(os.getpid(), stop.signum)
        status = 128 + stop.signum
    sys.exit(status)
