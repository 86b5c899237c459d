#!/usr/bin/env python3
"""Runs depmeter or netscore over a directory of table files (shards) on a
Dask cluster and writes exactly what the program writes for the table that
concatenates the shards.

    python3 cluster/dask_run.py [--scheduler=ADDRESS | --workers=N] \\
        PROGRAM [PROGRAM's options] ... SHARDS OUTFILE

PROGRAM is depmeter or netscore (a name looked up on the PATH of the workers,
or a path valid on every worker) with its usual arguments, except that the
table is SHARDS, a directory of table files of the same columns, each with its
header record (with -d or -h: without one). The shards are taken in the byte
order of their names; hidden files (a name starting with "."), directories
and empty files are skipped.
Without --scheduler a local cluster of N worker processes is started
(default: the number of cores).

How it works (the count-table route):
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
    share. Its output goes to a temporary file that becomes OUTFILE only
    when the run succeeded; netscore's report names SHARDS as the table
    (--table-name, unless the user gave one).

--columns and --ignore choose the columns of the shards' count tables;
--bins (with depmeter --auto) bins the values of the whole table in the final
run, but equal-frequency bins (--bins=N) are refused: give their bounds
(--bins=e0,e1,...) or equal widths (--bins=N:width).

Exit status: 0 success; the program's exit status when a shard or the final
run fails (the message names the shard, and the program's message the record
and field; 128 + N when the program was ended by signal N); 64 a usage error
of this script or shards of different columns; 65 a count table that is not
valid; 69 the cluster failed (for example a task whose workers were lost
three times); 74 OUTFILE cannot be written.
"""

import logging
import os
import re
import subprocess
import sys
import tempfile

SCRIPT = "dask_run.py"
USAGE = ("usage: %s [--scheduler=ADDRESS | --workers=N] PROGRAM [PROGRAM's options] ... "
         "SHARDS OUTFILE" % SCRIPT)

# The script's own exit statuses (the programs use 1 to 20).
EXIT_USAGE = 64
EXIT_BAD_COUNTS = 65
EXIT_CLUSTER = 69
EXIT_OUTPUT = 74

# The two programs and what their command lines hold besides the table,
# SHARDS and OUTFILE: the description file (a domain file or a network).
PROGRAMS = {"depmeter": "domain", "netscore": "network"}

COUNTS_MAGIC = b"modelkit-counts"
COUNTS_VERSION = b"1"


class JobError(Exception):
    """A failure of the job: a message and the exit status it ends with."""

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
        kept = [word[s:e] for c, s, e, nxt in letters if c not in ("d", "h")]
        skip_next = any(c == "h" and nxt for c, s, e, nxt in letters)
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


class Job:
    """One run of the script: what the command line asks for."""

    def __init__(self, argv, cwd=None):
        self.scheduler = None
        self.workers = None
        args = list(argv)
        while args and args[0].startswith("--"):
            opt = args.pop(0)
            if opt.startswith("--scheduler=") and len(opt) > len("--scheduler="):
                self.scheduler = opt[len("--scheduler="):]
            elif opt.startswith("--workers="):
                try:
                    self.workers = int(opt[len("--workers="):])
                except ValueError:
                    self.workers = 0
                if self.workers < 1:
                    raise JobError("%s: the number of workers must be a positive integer\n%s"
                                   % (SCRIPT, USAGE), EXIT_USAGE)
            else:
                raise JobError("%s: unknown option %s\n%s" % (SCRIPT, opt, USAGE), EXIT_USAGE)
        if self.scheduler and self.workers:
            raise JobError("%s: --scheduler and --workers exclude each other\n%s"
                           % (SCRIPT, USAGE), EXIT_USAGE)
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
        if self.kind == "netscore" and "--table-name" not in keys:
            # netscore's report names the table: SHARDS, as the user gave it
            self.final_words.append("--table-name=" + self.shards)
        self.shard_names = list_shards(os.path.join(self.cwd, self.shards))
        if not self.shard_names:
            raise JobError("%s: no shard in %s" % (SCRIPT, self.shards), EXIT_USAGE)


def list_shards(directory):
    """The files of the directory in byte order of their names, without
    hidden files, directories and empty files (which add nothing to the
    concatenation); a link that leads nowhere is kept, so that its shard
    fails visibly."""
    names = []
    for entry in os.scandir(directory):
        if entry.name.startswith("."):
            continue
        try:
            if entry.is_dir() or entry.stat().st_size == 0:
                continue
        except OSError:
            pass
        names.append(entry.name)
    return sorted(names, key=os.fsencode)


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


def count_shard(program, words, shards, name, cwd):
    """One shard's count table, made by the program's own reader."""
    path = os.path.join(shards, name)
    try:
        proc = subprocess.run([program, "-N"] + list(words) + [path, "-"], cwd=cwd,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, check=False)
    except OSError as err:
        raise JobError("%s: shard %s: cannot run %s: %s" % (SCRIPT, path, program, err),
                       EXIT_USAGE) from None
    if proc.returncode != 0:
        status = proc.returncode if proc.returncode > 0 else 128 - proc.returncode
        raise JobError("%s: shard %s failed (exit status %d):\n%s"
                       % (SCRIPT, path, status,
                          last_message(proc.stderr, program)), status)
    return read_counts(proc.stdout, path)


# --- the job ------------------------------------------------------------------

def start_client(job):
    try:
        from distributed import Client, LocalCluster
    except ImportError:
        raise JobError("%s: Dask's distributed scheduler is not installed "
                       "(Debian: python3-dask python3-distributed)" % SCRIPT, EXIT_CLUSTER) from None
    if job.scheduler:
        return Client(job.scheduler), None
    cluster = LocalCluster(n_workers=job.workers or os.cpu_count() or 1, threads_per_worker=1,
                           processes=True, dashboard_address=":0",
                           silence_logs=logging.CRITICAL)
    return Client(cluster), cluster


def gather_counts(client, job, stream):
    """Submits one task per shard and writes the count tables, shard after
    shard, as one table to stream: the first header record, then every
    shard's records. A failed job reports the first failed shard in shard
    order. Returns the number of records written."""
    futures = [client.submit(count_shard, job.program, job.shard_words, job.shards, name, job.cwd,
                             pure=False)
               for name in job.shard_names]
    first = None
    written = 0
    try:
        for k, future in enumerate(futures):
            counts = future.result()
            futures[k] = None  # the worker may forget it
            if first is None:
                first = counts
                stream.write(counts.header + counts.rsep)
            elif (counts.header, counts.rsep, counts.fsep) != (first.header, first.rsep, first.fsep):
                raise JobError("%s: shard %s does not have the columns of shard %s"
                               % (SCRIPT, counts.shard, first.shard), EXIT_USAGE)
            stream.write(counts.records)
            written += counts.count
    except BaseException:
        client.cancel([f for f in futures if f is not None])
        raise
    return written


def run_final(job, client):
    """Gathers the count tables into a temporary table and runs the program
    on it; returns the program's output."""
    tmpdir = tempfile.mkdtemp(prefix="dask_run-")
    table = os.path.join(tmpdir, "counts.tab")
    out = os.path.join(tmpdir, "out")
    try:
        with open(table, "wb") as stream:
            gather_counts(client, job, stream)
        proc = subprocess.run([job.program] + job.final_words + [table, out], cwd=job.cwd,
                              stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, check=False)
        if proc.returncode != 0:
            status = proc.returncode if proc.returncode > 0 else 128 - proc.returncode
            raise JobError("%s: the run on the shards' counts failed (exit status %d):\n%s"
                           % (SCRIPT, status, last_message(proc.stderr, job.program)), status)
        with open(out, "rb") as stream:
            result = stream.read()
    finally:
        for path in (table, out):
            if os.path.exists(path):
                os.remove(path)
        os.rmdir(tmpdir)
    return result


def write_outfile(job, result):
    if job.outfile in ("", "-"):
        sys.stdout.buffer.write(result)
        sys.stdout.buffer.flush()
        return
    target = os.path.join(job.cwd, job.outfile)
    fd, tmp = tempfile.mkstemp(prefix=".dask_run-", dir=os.path.dirname(target) or ".")
    try:
        with os.fdopen(fd, "wb") as stream:
            stream.write(result)
        os.replace(tmp, target)
    except OSError as err:
        if os.path.exists(tmp):
            os.remove(tmp)
        raise JobError("%s: cannot write %s: %s" % (SCRIPT, job.outfile, err),
                       EXIT_OUTPUT) from None


def run_job(job, client=None):
    """Runs the job on client, or on a cluster of its own; returns the output."""
    own_client, cluster = client is None, None
    try:
        if own_client:
            client, cluster = start_client(job)
        return run_final(job, client)
    except JobError:
        raise
    except OSError as err:
        raise JobError("%s: %s" % (SCRIPT, err), EXIT_OUTPUT) from None
    except Exception as err:  # the engine's failures: lost workers, network
        raise JobError("%s: the cluster failed: %s: %s" % (SCRIPT, type(err).__name__, err),
                       EXIT_CLUSTER) from None
    finally:
        if own_client and client is not None:
            client.close()
        if cluster is not None:
            cluster.close()


def main(argv, client=None):
    try:
        job = Job(argv)
        result = run_job(job, client)
        write_outfile(job, result)
    except JobError as err:
        sys.stderr.write(err.message + "\n")
        return err.status
    return 0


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
    sys.exit(main(sys.argv[1:]))
