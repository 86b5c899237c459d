#!/usr/bin/env python3
"""End-to-end tests of cluster/dask_run.py on a local Dask cluster of several
worker processes: every job over a directory of shards gives byte for byte
what one program run gives on the concatenated table; failing shards are
named with their record position; count tables are checked; a worker killed
in the middle of a job is replaced and the result stays the same.

    dask_run_test.py --depmeter EXE --netscore EXE --script dask_run.py \\
        --data DIR --netdata DIR --part jobs|cli

The part "jobs" runs on one local cluster of three worker processes shared
by its tests; the part "cli" runs the script as a command, against that
cluster's address and with a local cluster of its own (--workers=2).
Exits 77 (skipped) when Dask's distributed scheduler is not installed,
except under CI (CI=true), whose .ci/run installs it: there it fails.
"""

import argparse
import importlib.util
import json
import logging
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

SKIP = 77


def _import_distributed():
    try:
        import distributed  # noqa: F401
        return True
    except ImportError:
        debian = "/usr/bin/python3"
        if os.path.realpath(sys.executable) != os.path.realpath(debian) and os.access(debian, os.X_OK):
            os.execv(debian, [debian] + sys.argv)
        return False


ARGS = None
dask_run = None
CLIENT = None
CLUSTER = None


def load_script(path):
    sys.dont_write_bytecode = True  # no __pycache__ in the source tree
    found = importlib.util.spec_from_file_location("dask_run", path)
    module = importlib.util.module_from_spec(found)
    sys.modules["dask_run"] = module
    found.loader.exec_module(module)
    import cloudpickle
    cloudpickle.register_pickle_by_value(module)  # workers need not import it
    return module


# --- test data: shards and their concatenation --------------------------------

def shop_record(rng, first_shard):
    """A record over A, B, C, D with dependences and some unknown values. The
    first shard uses only some values of C and D, so that later shards bring
    new ones."""
    a = rng.choice(["a0", "a1", "a2"])
    b = "b0" if (a == "a0") != (rng.random() < 0.25) else "b1"
    cs = ["c1", "c2"] if first_shard else ["c0", "c1", "c2", "c3"]
    c = cs[(cs.index(cs[0]) + (1 if b == "b1" else 0) + rng.randrange(2)) % len(cs)]
    d = "d1" if first_shard else ("d0" if rng.random() < (0.7 if a == "a2" else 0.3) else "d1")
    values = [a, b, c, d]
    return [v if rng.random() > 0.06 else "?" for v in values]


def abc_record(rng):
    a = "a1" if rng.random() < 0.6 else "a2"
    b = "b1" if rng.random() < (0.85 if a == "a1" else 0.3) else "b2"
    c = rng.choice(["c1", "c2"] if b == "b1" else ["c1", "c2", "c3"])
    values = [a, b, c]
    return [v if rng.random() > 0.08 else "?" for v in values]


class ShardSet:
    """Shards in a directory plus the table that concatenates them."""

    def __init__(self, root, name, header, shards, weights=False, header_record=True, sep=" "):
        self.dir = os.path.join(root, name)
        self.table = os.path.join(root, name + ".tab")
        os.mkdir(self.dir)
        with open(self.table, "w") as whole:
            if header_record:
                whole.write(header + "\n")
            for k, records in enumerate(shards):
                with open(os.path.join(self.dir, "part-%02d.tab" % k), "w") as shard:
                    if header_record:
                        shard.write(header + "\n")
                    for rec in records:
                        line = sep.join(rec) + "\n"
                        shard.write(line)
                        whole.write(line)


def make_data(root):
    rng = random.Random(21)
    sizes = [37, 0, 81, 1, 56, 29]
    shop = [[shop_record(rng, k == 0) for _ in range(n)] for k, n in enumerate(sizes)]
    sets = {"shop": ShardSet(root, "shop", "A B C D", shop)}
    # Same records, weighted (integers and halves: their sums are exact).
    weighted = [[rec + [rng.choice(["1", "2", "7", "0.5", "3.5"])] for rec in part] for part in shop]
    sets["shop_w"] = ShardSet(root, "shop_w", "A B C D n", weighted)
    sets["shop_noheader"] = ShardSet(root, "shop_noheader", "", shop, header_record=False)
    # netscore: an extra column X that names no attribute is skipped.
    abc = [[abc_record(rng) + [str(rng.randrange(5))] for _ in range(n)] for n in (60, 45, 0, 70)]
    sets["abc"] = ShardSet(root, "abc", "A B C X", abc)
    sets["abc_csv"] = ShardSet(root, "abc_csv", "A,B,C,X",
                               [[["NA" if v == "?" else v for v in rec] for rec in part] for part in abc],
                               sep=",")
    # CSV: quoted fields holding commas and quotes, R's NA for unknown values.
    def csv_field(value):
        if value == "?":
            return "NA"
        if value in ("a1", "c2"):
            return '"%s, ""%s"""' % (value, value)
        return '"%s"' % value
    csv = [[[csv_field(v) for v in rec] for rec in part] for part in shop]
    sets["shop_csv"] = ShardSet(root, "shop_csv", '"A","B","C","D"', csv, sep=",")
    quoted = [[["NA" if v == "?" else '"%s"' % v for v in rec] for rec in part] for part in shop]
    sets["shop_csv_quoted"] = ShardSet(root, "shop_csv_quoted", "A,B,C,D", quoted, sep=",")
    # Numeric columns for --bins (Age: many values, X: five), a name column
    # for --ignore and --columns.
    num = [[[rng.choice(["a", "b"]), "%d" % rng.randrange(80), str(rng.randrange(5)), '"n%d, x"' % rng.randrange(10**6)]
            for _ in range(n)] for n in (40, 0, 65, 30)]
    sets["num_csv"] = ShardSet(root, "num_csv", "A,Age,X,Name", num, sep=",")
    with open(os.path.join(root, "shop.hdr"), "w") as hdr:
        hdr.write("A B C D\n")
    return sets


# --- helpers ------------------------------------------------------------------

def run_program(argv):
    proc = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True)
    return proc.returncode, proc.stdout, proc.stderr


GRAMMARS = {}


def grammar_of(program):
    if program not in GRAMMARS:
        GRAMMARS[program] = dask_run.program_grammar(program, None)
    return GRAMMARS[program]


class Captured:
    """Runs dask_run.main in this process on the shared cluster, capturing
    its standard output and standard error."""

    def __init__(self, argv):
        out = tempfile.TemporaryFile()
        err = tempfile.TemporaryFile()
        saved = sys.stdout, sys.stderr
        sys.stdout = open(out.fileno(), "w", closefd=False)
        sys.stderr = open(err.fileno(), "w", closefd=False)
        try:
            self.status = dask_run.main(argv, CLIENT)
        finally:
            sys.stdout.flush()
            sys.stderr.flush()
            sys.stdout, sys.stderr = saved
        out.seek(0)
        err.seek(0)
        self.stdout = out.read()
        self.stderr = err.read().decode()


def setUpModule():
    global CLIENT, CLUSTER
    from distributed import Client, LocalCluster
    CLUSTER = LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                           host="127.0.0.1", dashboard_address="127.0.0.1:0",
                           worker_dashboard_address="127.0.0.1:0", silence_logs=logging.CRITICAL)
    CLIENT = Client(CLUSTER)


def tearDownModule():
    if CLIENT is not None:
        CLIENT.close()
    if CLUSTER is not None:
        CLUSTER.close()


class Base(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="dask_run_test-")
        cls.sets = make_data(cls.tmp)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def data(self, name):
        return os.path.join(ARGS.data, name)

    def netdata(self, name):
        return os.path.join(ARGS.netdata, name)


# --- identical results ----------------------------------------------------------

class IdenticalResults(Base):
    """Every job through the cluster equals one run on the concatenated table."""

    def cases(self):
        dep, net = ARGS.depmeter, ARGS.netscore
        dom, qdom = self.data("shop.dom"), self.data("shop.q.dom")
        return [
            ("pairs and two conditions", dep, ["-c2", "-o17"], dom, "shop"),
            ("spread unknowns", dep, ["-w", "-c1", "-o17"], dom, "shop"),
            ("chi2, four parallel trees", dep, ["-echi2", "-k4", "-c2"], dom, "shop"),
            ("possibilistic", dep, ["-m", "-c1", "-o17"], dom, "shop"),
            ("possibilistic spread, mutspc", dep, ["-mw", "-e", "mutspc"], dom, "shop"),
            ("queries of the domain file", dep, ["-o17"], qdom, "shop"),
            ("queries, spread", dep, ["-w", "-o17"], qdom, "shop"),
            ("queries, possibilistic", dep, ["-m", "-o17"], qdom, "shop"),
            ("weighted records", dep, ["-n", "-c1", "-o17"], dom, "shop_w"),
            ("weighted records, spread", dep, ["-nw", "-o17"], qdom, "shop_w"),
            ("header file", dep, ["-c1", "-h", os.path.join(self.tmp, "shop.hdr")], dom,
             "shop_noheader"),
            ("default header", dep, ["-d", "-c1", "-o17"], self.data("shopnum.dom"), "shop_noheader"),
            ("work limit, next word", dep, ["--work-limit", "1e12", "-c2"], dom, "shop"),
            ("work limit, same word", net, ["--work-limit=1e9", "-s"], self.data("abc.poss.net"), "abc"),
            # long options, with a value in the same word or the next
            ("CSV, NA, domains from the data", dep, ["--csv", "--na=NA", "--auto", "-c1", "-o17"],
             None, "shop_csv"),
            ("CSV, NA in the next word, quiet", dep, ["-q", "--csv", "--na", "NA", "--auto", "-c2"],
             None, "shop_csv"),
            ("CSV with a domain file", dep, ["--csv", "--quiet", "--na", "NA", "-w"], qdom,
             "shop_csv_quoted"),
            ("netscore on CSV", net, ["--na=NA", "--csv", "-q"], self.netdata("abc.net"), "abc_csv"),
            ("columns left out, width bins", dep, ["--csv", "--auto", "--ignore=Name", "--bins=3:width", "-o17"],
             None, "num_csv"),
            ("columns chosen, edge bins", dep, ["--csv", "--auto", "--columns", "A,Age", "--bins", "0,20,40,80"],
             None, "num_csv"),
            ("netscore, the table named by the user", net, ["--table-name", "all records"],
             self.netdata("abc.net"), "abc"),
            # result formats and significance tests
            ("significance, TSV", dep, ["--signif", "--format", "tsv", "-c1"], dom, "shop"),
            ("significance, JSON, spread", dep, ["-w", "--format=json", "--signif"], qdom, "shop"),
            ("matrix of pairs", dep, ["--format=matrix", "--signif"], dom, "shop"),
            ("netscore TSV record, reference", net, ["--format", "tsv", "-c", self.netdata("abc_less.net")],
             self.netdata("abc.net"), "abc"),
            ("netscore JSON record", net, ["--format=json", "-s"], self.data("abc.poss.net"), "abc"),
            ("netscore JSON record, probabilistic", net, ["--format=json", "-L0.5"], self.netdata("abc.net"),
             "abc"),
            ("probabilistic network, unknowns", net, [], self.netdata("abc.net"), "abc"),
            ("Laplace correction, reference", net, ["-L0.5", "-c", self.netdata("abc_less.net")],
             self.netdata("abc.net"), "abc"),
            ("possibilistic network", net, [], self.data("abc.poss.net"), "abc"),
            ("possibility differences", net, ["-s"], self.data("abc.poss.net"), "abc"),
        ]

    def test_cases(self):
        for label, program, opts, desc, set_name in self.cases():
            with self.subTest(label):
                shards = self.sets[set_name]
                ref = os.path.join(self.tmp, "ref.out")
                descs = [desc] if desc else []
                # netscore's report names the table: the directory of shards
                named = (["--table-name", shards.dir]
                         if os.path.basename(program) == "netscore" and "--table-name" not in opts else [])
                # the cluster route counts while reading where the job
                # allows it: the reference is the single run that does too
                stream = ["--stream"] if "stream" in grammar_of(program).names else []
                status, _, err = run_program([program] + stream + opts + named + descs + [shards.table, ref])
                self.assertEqual(status, 0, err)
                with open(ref, "rb") as f:
                    expected = f.read()
                out = os.path.join(self.tmp, "cluster.out")
                run = Captured([program] + opts + descs + [shards.dir, out])
                self.assertEqual(run.status, 0, run.stderr)
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), expected)
                self.assertEqual(run.stdout, b"")

    def test_standard_output(self):
        shards = self.sets["shop"]
        status, expected, err = run_program([ARGS.depmeter, self.data("shop.dom"), shards.table, "-"])
        self.assertEqual(status, 0, err)
        run = Captured([ARGS.depmeter, self.data("shop.dom"), shards.dir, "-"])
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(run.stdout, expected)


class PartialRoute(Base):
    """Where the program counts a job in parts, the workers make a partial
    file per shard and add them; the client only writes the results from
    the sum."""

    def logging_wrapper(self, name, before="", program=None):
        program = program or ARGS.depmeter
        directory = os.path.join(self.tmp, name)
        os.mkdir(directory)
        log = os.path.join(directory, "log")
        path = os.path.join(directory, os.path.basename(program))
        with open(path, "w") as f:
            f.write("#!/bin/sh\n%s\necho \"$*\" >> '%s'\nexec '%s' \"$@\"\n" % (before, log, program))
        os.chmod(path, 0o755)
        return path, log

    def make_shards(self, name, header, shards):
        return ShardSet(self.tmp, name, header, [[line.split(" ") for line in part] for part in shards])

    def need_parts(self, program):
        if "partial" not in grammar_of(program).names:
            self.skipTest("%s counts no job in parts" % os.path.basename(program))

    def test_steps_of_each_route(self):
        self.need_parts(ARGS.depmeter)
        shards = self.sets["shop"]
        dom = self.data("shop.dom")
        program, log = self.logging_wrapper("routes")
        for opts, route in ((["-c1"], "partial"), (["-m", "-c1"], "counts")):
            with self.subTest(opts=opts):
                open(log, "w").close()
                run = Captured([program] + opts + [dom, shards.dir, "-"])
                self.assertEqual(run.status, 0, run.stderr)
                with open(log) as f:
                    steps = [line.split(" ")[0] for line in f.read().split("\n") if line]
                runs = {step: steps.count(step) for step in set(steps)}
                if route == "partial":
                    # six shards, merged at once; the versions of the
                    # client and of the three workers
                    self.assertEqual(runs, {"--option-table": 1, "--version": 1 + 3, "--partial": 6,
                                            "--merge": 1, "--from-partial": 1}, steps)
                else:
                    # the program refuses the job in parts before it reads a record
                    self.assertEqual(runs.get("-N"), 6, steps)
                    self.assertEqual(runs.get("-n"), 1, steps)
        # weights that cannot be summed exactly while reading: the count
        # tables, and the results of the run that reduces the table
        weighted = self.make_shards("negative", "A B C D n", [["a0 b0 c0 d0 2", "a1 b1 c1 d1 3"],
                                                              ["a1 b0 c1 d1 -1", "a0 b0 c1 d0 1e-30"]])
        status, expected, err = run_program([ARGS.depmeter, "-n", "-c1", dom, weighted.table, "-"])
        self.assertEqual(status, 0, err)
        open(log, "w").close()
        run = Captured([program, "-n", "-c1", dom, weighted.dir, "-"])
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(run.stdout, expected)
        with open(log) as f:
            self.assertEqual(sum(line.startswith("-N ") for line in f), 2)
        with open(log) as f:
            threads = {word for line in f for word in line.split() if word.startswith("--threads=")}
        self.assertEqual(threads, {"--threads=%d" % max(1, len(os.sched_getaffinity(0)) // 3)})

    def test_netscore_steps(self):
        """netscore compares with a reference network (-c) in its report
        only; -s on a possibilistic network needs the whole table."""
        self.need_parts(ARGS.netscore)
        program, log = self.logging_wrapper("netscore-routes", program=ARGS.netscore)
        ref = self.netdata("abc_less.net")
        for opts, net, first in ((["-c", ref], self.netdata("abc.net"), "--partial"),
                                 (["-s"], self.data("abc.poss.net"), "-N")):
            with self.subTest(opts=opts):
                open(log, "w").close()
                run = Captured([program] + opts + [net, self.sets["abc"].dir, "-"])
                self.assertEqual(run.status, 0, run.stderr)
                with open(log) as f:
                    lines = [line for line in f.read().split("\n") if line.startswith(first)]
                self.assertEqual(len(lines), 4, lines)
                self.assertEqual([line for line in lines if ref in line], [])

    def test_workers_of_another_version(self):
        """A worker whose program is of another version than the client's
        fails the job before anything is merged."""
        self.need_parts(ARGS.depmeter)
        marker = os.path.join(self.tmp, "asked")
        program, _ = self.logging_wrapper(
            "versions", "if [ \"$1\" = --version ] && ! mkdir '%s' 2>/dev/null; then\n"
            "echo 'depmeter version 0.9 (old)'; exit 0; fi" % marker)
        run = Captured([program, self.data("shop.dom"), self.sets["shop"].dir, "-"])
        self.assertEqual(run.status, 69, run.stderr)
        self.assertRegex(run.stderr, r"\Adask_run.py: %s on tcp://127.0.0.1:[0-9]+ is 'version 0.9 \(old\)', "
                         r"not 'version [^\n]*' as here: install one version everywhere\n\Z" % re.escape(program))
        self.assertEqual(run.stdout, b"")


# --- failures -----------------------------------------------------------------

class Failures(Base):

    def make_bad(self, name, files):
        path = os.path.join(self.tmp, name)
        os.mkdir(path)
        for fname, text in files.items():
            with open(os.path.join(path, fname), "w") as f:
                f.write(text)
        return path

    def test_bad_record_names_shard_and_position(self):
        good = "A B C D\na0 b0 c0 d0\n"
        bad_dir = self.make_bad("badvalue", {
            "s1.tab": good, "s2.tab": "A B C D\na1 b1 c1 d1\na0 b0 c9 d0\n", "s3.tab": good,
            "s4.tab": "A B C D\na0 b0 c0\n"})
        out = os.path.join(self.tmp, "never.out")
        run = Captured([ARGS.depmeter, self.data("shop.q.dom"), bad_dir, out])
        self.assertEqual(run.status, 20)
        shard = os.path.join(bad_dir, "s2.tab")
        self.assertEqual(run.stderr,
                         "dask_run.py: shard %s failed (exit status 20):\n"
                         "%s: %s:3(3): invalid value 'c9' for attribute C (declared: c0, c1, c2, c3)\n"
                         % (shard, ARGS.depmeter, shard))
        self.assertFalse(os.path.exists(out))

    def test_unreadable_shard(self):
        bad_dir = self.make_bad("dangling", {"a.tab": "A B C\na1 b1 c1\n"})
        os.symlink(os.path.join(bad_dir, "missing"), os.path.join(bad_dir, "b.tab"))
        run = Captured([ARGS.netscore, self.netdata("abc.net"), bad_dir, "-"])
        self.assertEqual(run.status, 2)
        shard = os.path.join(bad_dir, "b.tab")
        prefix = ("dask_run.py: shard %s failed (exit status 2):\n%s: cannot open file %s"
                  % (shard, ARGS.netscore, shard))
        self.assertTrue(run.stderr.startswith(prefix), run.stderr)
        # the program's message may add the system's reason
        self.assertRegex(run.stderr[len(prefix):], r"\A(: [^\n]*)?\n\Z")
        self.assertEqual(run.stdout, b"")

    def test_program_refuses_its_command_line(self):
        """A command line the program refuses fails with the program's own
        status and message."""
        shards = self.sets["shop"].dir
        first = os.path.join(shards, "part-00.tab")
        for words, status, text in (
                (["-c", "2"], 13, "option -c takes its number in the same word: -c2, not -c 2"),
                (["--csv=1"], 13, "invalid value '1' for option --csv (need no value)"),
                (["--signs"], 6, "unknown option --signs"),
                (["--work-limit", "x"], 13, "invalid value 'x' for option --work-limit (need a number >= 1, or inf)")):
            with self.subTest(words=words):
                run = Captured([ARGS.depmeter] + words + [self.data("shop.dom"), shards, "-"])
                self.assertEqual(run.status, status)
                self.assertEqual(run.stderr, "dask_run.py: shard %s failed (exit status %d):\n%s: %s\n"
                                 % (first, status, ARGS.depmeter, text))
                self.assertEqual(run.stdout, b"")

    def test_shards_of_other_columns(self):
        bad_dir = self.make_bad("columns", {"a.tab": "A B C D\na0 b0 c0 d0\n",
                                            "b.tab": "B A C D\nb0 a0 c0 d0\n"})
        run = Captured([ARGS.depmeter, self.data("shop.dom"), bad_dir, "-"])
        self.assertEqual(run.status, 64)
        self.assertEqual(run.stderr, "dask_run.py: shard %s does not have the columns of shard %s\n"
                         % (os.path.join(bad_dir, "b.tab"), os.path.join(bad_dir, "a.tab")))

    def test_shard_with_other_header_fields(self):
        """Every shard's own header record is compared with the first one's,
        split as the program splits it: an extra column (which the program
        would skip in the shard alone) fails as in the concatenated table."""
        good = "A B C D\na0 b0 c0 d0\n"
        cases = [
            ("extra column", [], {"a.tab": good, "b.tab": "A B C D E\na0 b0 c0 d0 e0\n"}, "b.tab"),
            ("missing column", [], {"a.tab": "A B C D X\na0 b0 c0 d0 1\n", "b.tab": good}, "b.tab"),
            ("extra column, CSV", ["--csv"], {"a.tab": "A,B,C,D\na0,b0,c0,d0\n",
                                              "b.tab": '"A","B","C","D",""\na0,b0,c0,d0,\n'}, "b.tab"),
            ("other field separator", ["-f;"], {"a.tab": "A;B;C;D\na0;b0;c0;d0\n",
                                                "b.tab": "A;B;C;D;E\na0;b0;c0;d0;e0\n"}, "b.tab"),
        ]
        for label, opts, files, bad in cases:
            with self.subTest(label):
                bad_dir = self.make_bad("header-" + label.replace(" ", "-").replace(",", ""), files)
                run = Captured([ARGS.depmeter] + opts + [self.data("shop.dom"), bad_dir, "-"])
                self.assertEqual(run.status, 64, run.stderr)
                self.assertEqual(run.stderr, "dask_run.py: shard %s does not have the columns of shard %s\n"
                                 % (os.path.join(bad_dir, bad), os.path.join(bad_dir, "a.tab")))
                self.assertEqual(run.stdout, b"")
        # headers that split into the same fields are the same columns
        same = self.make_bad("header-same", {"a.tab": "# made by x\nA B C D\na0 b0 c0 d0\n",
                                             "b.tab": "\ufeffA,\tB C  D \r\na1 b1 c1 d1\n",
                                             "c.tab": "A B C D"})
        run = Captured([ARGS.depmeter, "-c1", self.data("shop.dom"), same, "-"])
        self.assertEqual(run.status, 0, run.stderr)
        same = self.make_bad("header-same-f", {"a.tab": "A;B;C;D\na0;b0;c0;d0\n",
                                               "b.tab": " A ;B;\tC;D\na1;b1;c1;d1\n"})
        run = Captured([ARGS.depmeter, "-c1", "-f;", self.data("shop.dom"), same, "-"])
        self.assertEqual(run.status, 0, run.stderr)

    def test_header_fields_split_as_the_program_does(self):
        classes = dask_run.header_classes({})
        cases = [
            (b"A B C\n", [b"A", b"B", b"C"]),
            (b"  A ,  B\t\tC \r\nx", [b"A", b"B", b"C"]),
            (b"A,,B\n", [b"A", b"", b"B"]),
            (b"A,\n", [b"A", b""]),
            (b"#c\n#d\nA B", [b"A", b"B"]),
            (b" #A B\n", [b"#A", b"B"]),
            (b"\n", [b""]),
            (b"A B   ", [b"A", b"B"]),
        ]
        for data, fields in cases:
            with self.subTest(data=data):
                self.assertEqual(dask_run.split_header(data, classes), fields)
        tab = dask_run.header_classes({"f": "\\t", "r": "\\x3b", "C": ""})
        self.assertEqual(dask_run.split_header(b"#A B\tC;D", tab), [b"#A B", b"C"])

    def test_manifest(self):
        """A manifest (shard names, one a line) or an expected count is
        checked before any work: a shard missing or a file not listed fails
        with status 66."""
        shards = self.sets["shop"]
        names = sorted(os.listdir(shards.dir))
        listing = os.path.join(self.tmp, "manifest")
        dom = self.data("shop.dom")
        status, expected, err = run_program([ARGS.depmeter, "-c1", dom, shards.table, "-"])
        self.assertEqual(status, 0, err)
        with open(listing, "w") as f:
            f.write("\n".join(names) + "\n")
        for opt in ("--manifest=" + listing, "--shard-count=%d" % len(names)):
            with self.subTest(opt):
                run = Captured([opt, ARGS.depmeter, "-c1", dom, shards.dir, "-"])
                self.assertEqual(run.status, 0, run.stderr)
                self.assertEqual(run.stdout, expected)
        # the manifest may lie among the shards
        inside = self.make_bad("manifested", {"s1.tab": "A B C D\na0 b0 c0 d0\n",
                                              "s2.tab": "A B C D\na1 b1 c1 d1\n",
                                              "MANIFEST": "s1.tab\r\ns2.tab\r\n"})
        run = Captured(["--manifest=" + os.path.join(inside, "MANIFEST"), ARGS.depmeter, dom, inside, "-"])
        self.assertEqual(run.status, 0, run.stderr)
        with open(listing, "w") as f:
            f.write("\n".join(names[:2] + ["part-09.tab"] + names[2:]))
        fewer = os.path.join(self.tmp, "fewer")
        with open(fewer, "w") as f:
            f.write("\n".join(names[1:]) + "\n")
        cases = [
            ("--manifest=" + listing, "dask_run.py: %s: 1 shard(s) of the manifest missing, the first: part-09.tab\n"
             % shards.dir),
            ("--manifest=" + fewer, "dask_run.py: %s: 1 file(s) not in the manifest, the first: %s\n"
             % (shards.dir, names[0])),
            ("--shard-count=7", "dask_run.py: %s holds 6 shard(s), not 7\n" % shards.dir),
            ("--manifest=" + os.path.join(self.tmp, "nowhere"),
             "dask_run.py: cannot read the manifest %s: No such file or directory\n"
             % os.path.join(self.tmp, "nowhere")),
        ]
        for opt, text in cases:
            with self.subTest(opt):
                run = Captured([opt, ARGS.depmeter, "-c1", dom, shards.dir, "-"])
                self.assertEqual(run.status, 66)
                self.assertEqual(run.stderr, text)
                self.assertEqual(run.stdout, b"")

    def test_outfile_in_a_missing_directory(self):
        """OUTFILE is checked before any work: status 74, no shard run."""
        marker = os.path.join(self.tmp, "ran")
        wrapper = os.path.join(self.tmp, "logging-depmeter")
        os.makedirs(wrapper)
        wrapper = os.path.join(wrapper, "depmeter")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\ncase \"$1\" in -N|--partial) : > '%s';; esac\nexec '%s' \"$@\"\n"
                    % (marker, ARGS.depmeter))
        os.chmod(wrapper, 0o755)
        locked = os.path.join(self.tmp, "locked.out")
        with open(locked, "w") as f:
            f.write("old\n")
        os.chmod(locked, 0o444)
        cases = [(os.path.join(self.tmp, "missing", "out"), "No such file or directory")]
        if os.geteuid() != 0:
            cases.append((locked, "Permission denied"))
        for out, why in cases:
            with self.subTest(out):
                run = Captured([wrapper, self.data("shop.dom"), self.sets["shop"].dir, out])
                self.assertEqual(run.status, 74)
                self.assertEqual(run.stderr, "dask_run.py: cannot write %s: %s\n" % (out, why))
                self.assertFalse(os.path.exists(marker), "a shard ran")

    def test_outfile_keeps_its_mode_and_links(self):
        """OUTFILE is written as the programs write their result files: an
        existing file keeps its permissions, a symbolic link stays and the
        file it names is replaced."""
        shards = self.sets["shop"]
        dom = self.data("shop.dom")
        status, expected, err = run_program([ARGS.depmeter, dom, shards.table, "-"])
        self.assertEqual(status, 0, err)
        kept = os.path.join(self.tmp, "kept.out")
        with open(kept, "w") as f:
            f.write("old\n")
        os.chmod(kept, 0o664)
        target = os.path.join(self.tmp, "target.out")
        with open(target, "w") as f:
            f.write("old\n")
        link = os.path.join(self.tmp, "link.out")
        os.symlink("target.out", link)
        old_mask = os.umask(0o022)
        try:
            new = os.path.join(self.tmp, "new.out")
            for out, mode in ((kept, 0o664), (link, 0o644), (new, 0o644)):
                with self.subTest(out):
                    run = Captured([ARGS.depmeter, dom, shards.dir, out])
                    self.assertEqual(run.status, 0, run.stderr)
                    with open(out, "rb") as f:
                        self.assertEqual(f.read(), expected)
                    self.assertEqual(os.stat(out).st_mode & 0o7777, mode)
        finally:
            os.umask(old_mask)
        self.assertTrue(os.path.islink(link))
        self.assertEqual(sorted(n for n in os.listdir(self.tmp) if n.startswith(".")), [])

    def test_usage_errors(self):
        dep, dom = ARGS.depmeter, self.data("shop.dom")
        shards = self.sets["shop"].dir
        cases = [
            ([dep, dom, shards], "usage: dask_run.py"),
            (["--workers=0", dep, dom, shards, "-"], "the number of workers must be a positive integer"),
            (["--scheduler=x:1", "--workers=2", dep, dom, shards, "-"], "exclude each other"),
            (["/bin/cat", dom, shards, "-"], "PROGRAM must be depmeter or netscore"),
            ([dep, "-c1", shards, "-"], "one domain file, then SHARDS and OUTFILE"),
            ([dep, dom, "extra", shards, "-"], "one domain file, then SHARDS and OUTFILE"),
            ([dep, "-N", dom, shards, "-"], "-N is this script's own step"),
            ([dep, "-m!", dom, shards, "-"], "-! runs no job; run depmeter -! directly"),
            ([dep, "--help", dom, shards, "-"], "--help runs no job; run depmeter --help directly"),
            ([ARGS.netscore, "--version", dom, shards, "-"], "--version runs no job"),
            ([dep, "--na", dom, shards, "-"], "one domain file, then SHARDS and OUTFILE"),
            ([ARGS.netscore, "--auto", shards, "-"], "one network file, then SHARDS and OUTFILE"),
            ([dep, "--auto", "--bins=4", shards, "-"], "--bins=4 (equal-frequency bins) needs the whole table"),
            ([dep, "-", shards, "-"], "the description file cannot be the standard input"),
            ([dep, "-h-", dom, shards, "-"], "the header file cannot be the standard input"),
            ([ARGS.netscore, "-c", "-", dom, shards, "-"], "the reference file cannot be the standard input"),
            ([dep, dom, dom, "-"], "is not a directory of shards"),
            ([dep, dom, self.make_bad("empty", {}), "-"], "no shard in"),
            (["--wait=0", dep, dom, shards, "-"], "--wait takes a positive number of seconds"),
            (["--wait=x", dep, dom, shards, "-"], "--wait takes a positive number of seconds"),
            (["--shard-count=0", dep, dom, shards, "-"], "the number of shards must be a positive integer"),
            (["--manifest=m", "--shard-count=2", dep, dom, shards, "-"], "exclude each other"),
            (["--scheduler=x:1", "--dashboard", dep, dom, shards, "-"], "--dashboard is the local cluster's"),
            (["--dashboard=", dep, dom, shards, "-"], "unknown option --dashboard="),
        ]
        for argv, text in cases:
            with self.subTest(argv=argv):
                run = Captured(argv)
                self.assertEqual(run.status, 64)
                self.assertIn(text, run.stderr)


# --- count tables ----------------------------------------------------------------

class CountTables(Base):

    def counts_of(self, shard, opts=()):
        status, out, err = run_program([ARGS.depmeter, "-N"] + list(opts)
                                       + [self.data("shop.dom"), shard, "-"])
        self.assertEqual(status, 0, err)
        return out

    def test_program_writes_distinct_records_in_order(self):
        shard = os.path.join(self.tmp, "small.tab")
        with open(shard, "w") as f:
            f.write("D C B A\nd1 c2 b0 a0\n? c1 b1 a1\nd1 c2 b0 a0\n#x\n  #y c2 b0 a2\n")
        self.assertEqual(self.counts_of(shard, ["-C#"]),
                         b"modelkit-counts 1 10 44 4 3 4 15 42\nD,C,B,A,weight\n"
                         b"d1,c2,b0,a0,2\n?,c1,b1,a1,1\n #y,c2,b0,a2,1\n")

    def test_validation(self):
        data = self.counts_of(os.path.join(self.sets["shop"].dir, "part-02.tab"))
        counts = dask_run.read_counts(data, "x")
        self.assertEqual(counts.count, data.count(b"\n") - 2)
        self.assertEqual(counts.header, b"A,B,C,D,weight")
        first_line = data[:data.index(b"\n") + 1]
        cases = [
            ("empty", b""),
            ("foreign", b"A B C D\na0 b0 c0 d0\n"),
            ("other version", data.replace(b"modelkit-counts 1", b"modelkit-counts 2", 1)),
            ("truncated in a record", data[:-3]),
            ("truncated at a record", data[:data.rindex(b"\n", 0, len(data) - 1) + 1]),
            ("header only", first_line),
            ("a record too wide", data[:-1] + b",x\n"),
            ("another length", data.replace(b",", b",,", 1)),
            ("a record more", data + data[data.rindex(b"\n", 0, len(data) - 1) + 1:]),
        ]
        for label, text in cases:
            with self.subTest(label):
                with self.assertRaises(dask_run.JobError) as ctx:
                    dask_run.read_counts(text, "x")
                self.assertEqual(ctx.exception.status, 65)
                self.assertIn("x: not a valid count table", ctx.exception.message)


class CommandLineScan(unittest.TestCase):
    """The script splits the programs' option words as the programs do, by
    the grammar the programs give."""

    def test_header_options_left_out_of_the_final_run(self):
        cases = [
            ("depmeter", ["-c2d", "dom"], ["-c2", "dom"]),
            ("depmeter", ["-dm", "-hX", "dom"], ["-m", "dom"]),
            ("depmeter", ["-wh", "hdr", "-o010d", "dom"], ["-w", "-o010", "dom"]),
            ("depmeter", ["-o0x1d", "dom"], ["-o0x1d", "dom"]),  # d is a hex digit here
            ("depmeter", ["-p1.5e3d", "-e", "chi2", "dom"], ["-p1.5e3", "-e", "chi2", "dom"]),
            ("depmeter", ["-f", "-d", "dom"], ["-f", "-d", "dom"]),  # -d is -f's argument
            ("netscore", ["-sdL0.25", "-h", "-", "net"], ["-sL0.25", "net"]),
            ("netscore", ["-c", "ref", "-Lxd", "net"], ["-c", "ref", "-Lx", "net"]),
            # long options: a value after "=" or in the next word, which is no positional
            ("depmeter", ["--na", "-d", "-d", "dom"], ["--na", "-d", "dom"]),
            ("depmeter", ["--na=-h", "-h", "x", "--csv", "dom"], ["--na=-h", "--csv", "dom"]),
            ("depmeter", ["--quiet", "-qd", "--auto"], ["--quiet", "-q", "--auto"]),
            ("netscore", ["--na", "NA", "-d", "net"], ["--na", "NA", "net"]),
        ]
        for program, words, final in cases:
            with self.subTest(words=words):
                grammar = dask_run.program_grammar(getattr(ARGS, program), None)
                items, positionals = dask_run.scan_words(grammar, words)
                self.assertEqual(dask_run.without_header_options(items), final)
                self.assertEqual([words[k] for k in positionals], [w for w in words if w in ("dom", "net")])

    def test_every_option_of_the_grammar(self):
        """Options of every kind, as letters and as long names, from a grammar
        of the programs' form."""
        grammar = dask_run.Grammar("modelkit-options 1\nflag a alpha\nint i -\nreal - ratio\n"
                                   "string s name\nstop - help\nword - -\noptional-word - -\n", "p")
        words = ["-ai3", "--ratio", "0.5", "--name=x", "--name", "y", "-sz", "-s", "w",
                 "--alpha", "--ratio=2", "-i", "7", "pos", "--help"]
        items, positionals = dask_run.scan_words(grammar, words)
        self.assertEqual([words[k] for k in positionals], ["pos"])
        self.assertEqual(dask_run.option_keys(items),
                         ["a", "i", "--ratio", "--name", "--name", "s", "s", "--alpha", "--ratio", "i",
                          "--help"])
        self.assertEqual(dask_run.string_option(items, "--name"), "y")
        self.assertEqual(dask_run.string_option(items, "s"), "w")
        self.assertEqual(dask_run.string_option(items, "--ratio"), "2")
        self.assertEqual(dask_run.without_header_options(items), words)

    def test_program_gives_its_grammar(self):
        grammar = dask_run.program_grammar(ARGS.depmeter, None)
        self.assertEqual(grammar.letters["c"], "int")
        self.assertEqual(grammar.letters["p"], "real")
        self.assertEqual(grammar.letters["!"], "stop")
        self.assertEqual(grammar.names["na"], "string")
        self.assertEqual(grammar.names["csv"], "flag")
        self.assertEqual(grammar.words, ["word", "word", "optional-word"])
        with self.assertRaises(dask_run.JobError) as ctx:
            dask_run.program_grammar("/bin/true", None)
        self.assertIn("/bin/true --option-table gave no option table", ctx.exception.message)


# --- lost workers -------------------------------------------------------------------

class KilledWorker(Base):

    def test_job_survives_a_killed_worker(self):
        """The first shard task kills its own worker process; the scheduler
        runs the task again on another worker."""
        bindir = os.path.join(self.tmp, "bin")
        os.mkdir(bindir)
        marker = os.path.join(self.tmp, "killed")
        wrapper = os.path.join(bindir, "depmeter")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\n"
                    "case \"$1\" in -N|--partial) mkdir '%s' 2>/dev/null && { kill -9 $PPID; exit 1; };; esac\n"
                    "exec '%s' \"$@\"\n" % (marker, ARGS.depmeter))
        os.chmod(wrapper, 0o755)
        shards = self.sets["shop"]
        status, _, err = run_program([ARGS.depmeter, "-c2", self.data("shop.dom"), shards.table,
                                      os.path.join(self.tmp, "ref.out")])
        self.assertEqual(status, 0, err)
        out = os.path.join(self.tmp, "killed.out")
        run = Captured([wrapper, "-c2", self.data("shop.dom"), shards.dir, out])
        self.assertTrue(os.path.isdir(marker), "no worker was killed")
        self.assertEqual(run.status, 0, run.stderr)
        with open(out, "rb") as f, open(os.path.join(self.tmp, "ref.out"), "rb") as g:
            self.assertEqual(f.read(), g.read())


# --- the command line -------------------------------------------------------------

class CommandLine(Base):

    def script(self, argv):
        return run_program([sys.executable, ARGS.script] + argv)

    def test_scheduler_address(self):
        shards = self.sets["abc"]
        net = self.netdata("abc.net")
        status, expected, err = run_program([ARGS.netscore, net, shards.table])
        self.assertEqual(status, 0, err)
        status, out, err = self.script(["--scheduler=" + CLUSTER.scheduler_address, ARGS.netscore,
                                        net, shards.dir, "-"])
        self.assertEqual(status, 0, err)
        self.assertEqual(out, expected.replace(shards.table.encode(), shards.dir.encode(), 1))

    def test_local_cluster_of_its_own(self):
        shards = self.sets["shop"]
        dom = self.data("shop.dom")
        status, expected, err = run_program([ARGS.depmeter, "-c1", dom, shards.table, "-"])
        self.assertEqual(status, 0, err)
        status, out, err = self.script(["--workers=2", ARGS.depmeter, "-c1", dom, shards.dir, "-"])
        self.assertEqual(status, 0, err)
        self.assertEqual(out, expected)
        self.assertEqual(err, b"")


# --- faults of the cluster -------------------------------------------------------

class ClusterFaults(Base):
    """The script as a command against clusters that fail: every failure
    ends with status 69 and one line, in bounded time."""

    def setUp(self):
        self.procs = []

    def tearDown(self):
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
            proc.wait()

    def spawn(self, argv, **kwargs):
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, **kwargs)
        self.procs.append(proc)
        return proc

    def scheduler(self):
        """A scheduler of its own process: (process, address)."""
        info = tempfile.mktemp(dir=self.tmp, suffix=".json")
        proc = self.spawn([sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
                           "--port", "0", "--no-dashboard", "--scheduler-file", info])
        for _ in range(300):
            if os.path.exists(info):
                try:
                    with open(info) as f:
                        return proc, json.load(f)["address"]
                except ValueError:
                    pass
            time.sleep(0.1)
        self.fail("the scheduler did not start")

    def worker(self, address, nanny=True):
        """A worker of its own process, once the scheduler knows it."""
        proc = self.spawn([sys.executable, "-m", "distributed.cli.dask_worker", address, "--nthreads", "1",
                           "--no-dashboard"] + ([] if nanny else ["--no-nanny"]))
        from distributed import Client
        with Client(address, timeout=60) as client:
            client.wait_for_workers(1, timeout=120)
        return proc

    def wrapper(self, name, on_shard):
        """A program named depmeter that runs the shell text on_shard before
        each shard's task (the -N or --partial step), then the real program."""
        directory = os.path.join(self.tmp, name)
        os.mkdir(directory)
        path = os.path.join(directory, "depmeter")
        with open(path, "w") as f:
            f.write("#!/bin/sh\ncase \"$1\" in -N|--partial) %s;; esac\nexec '%s' \"$@\"\n"
                    % (on_shard, ARGS.depmeter))
        os.chmod(path, 0o755)
        return path

    def script(self, argv, timeout=120, env=None):
        started = time.monotonic()
        proc = subprocess.run([sys.executable, ARGS.script] + argv, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=timeout, env=env)
        return proc.returncode, proc.stdout, proc.stderr.decode(), time.monotonic() - started

    def job(self, program, options=()):
        return list(options) + [program, self.data("shop.dom"), self.sets["shop"].dir, "-"]

    def test_unreachable_scheduler(self):
        status, out, err, _ = self.script(self.job(ARGS.depmeter, ["--scheduler=tcp://127.0.0.1:1", "--wait=1"]))
        self.assertEqual(status, 69)
        self.assertRegex(err, r"\Adask_run.py: cannot reach the scheduler at tcp://127.0.0.1:1: [^\n]*\n\Z")
        self.assertEqual(out, b"")

    def test_lost_scheduler(self):
        proc, address = self.scheduler()
        self.worker(address)
        program = self.wrapper("kills-scheduler", "kill -9 %d; sleep 1" % proc.pid)
        status, out, err, _ = self.script(self.job(program, ["--scheduler=" + address, "--wait=2"]))
        self.assertEqual(status, 69)
        self.assertEqual(err, "dask_run.py: lost the scheduler at %s\n" % address)
        self.assertEqual(out, b"")

    def test_scheduler_without_workers(self):
        _, address = self.scheduler()
        status, out, err, took = self.script(self.job(ARGS.depmeter, ["--scheduler=" + address, "--wait=1.5"]))
        self.assertEqual(status, 69)
        self.assertEqual(err, "dask_run.py: no worker joined the cluster at %s within 1.5 second(s)\n" % address)
        self.assertLess(took, 60)

    def test_last_worker_lost(self):
        """Workers without a nanny are not replaced: once the last one is
        gone the job waits --wait seconds for another, then fails."""
        _, address = self.scheduler()
        self.worker(address, nanny=False)
        program = self.wrapper("kills-worker", "kill -9 $PPID; sleep 1; exit 1")
        status, out, err, took = self.script(self.job(program, ["--scheduler=" + address, "--wait=2"]))
        self.assertEqual(status, 69)
        self.assertEqual(err, "dask_run.py: the cluster at %s has had no worker for 2 second(s)\n" % address)
        self.assertLess(took, 60)

    def test_task_that_kills_every_worker_is_named_by_its_shard(self):
        shard = os.path.join(self.sets["shop"].dir, "part-02.tab")
        program = self.wrapper("kills-on-a-shard", "case \"$*\" in *part-02*) kill -9 $PPID;; esac")
        env = dict(os.environ, DASK_DISTRIBUTED__SCHEDULER__ALLOWED_FAILURES="1")
        status, out, err, _ = self.script(self.job(program, ["--workers=2"]), env=env)
        self.assertEqual(status, 69)
        self.assertEqual(err, "dask_run.py: shard %s: every worker that ran it was lost (1 times); "
                         "the cluster failed\n" % shard)

    def test_sigterm_cancels_and_cleans_up(self):
        """SIGTERM of the script ends the shards' programs, removes its
        temporary files and leaves OUTFILE as it was."""
        pids = os.path.join(self.tmp, "pids")
        os.mkdir(pids)
        program = self.wrapper("sleeps", "echo $$ > '%s'/$$; exec sleep 300" % pids)
        tmpdir = os.path.join(self.tmp, "script-tmp")
        os.mkdir(tmpdir)
        outdir = os.path.join(self.tmp, "sigterm-out")
        os.mkdir(outdir)
        out = os.path.join(outdir, "result")
        with open(out, "w") as f:
            f.write("earlier\n")
        env = dict(os.environ, TMPDIR=tmpdir)
        proc = subprocess.Popen([sys.executable, ARGS.script, "--workers=2", program, self.data("shop.dom"),
                                 self.sets["shop"].dir, out], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
        self.procs.append(proc)
        for _ in range(600):
            if len(os.listdir(pids)) >= 2:
                break
            time.sleep(0.1)
        running = [int(name) for name in os.listdir(pids)]
        self.assertGreaterEqual(len(running), 2, "the shards' programs did not start")
        proc.send_signal(signal.SIGTERM)
        _, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, -signal.SIGTERM, err)
        for pid in running:
            for _ in range(100):
                try:
                    os.kill(pid, 0)
                except ProcessLookupError:
                    break
                time.sleep(0.1)
            else:
                self.fail("shard program %d still runs" % pid)
        self.assertEqual(os.listdir(tmpdir), [])
        self.assertEqual(os.listdir(outdir), ["result"])
        with open(out) as f:
            self.assertEqual(f.read(), "earlier\n")

    def test_local_dashboard_is_off_or_on_the_loopback(self):
        """The local cluster listens on the loopback address only, and
        serves no dashboard unless asked for (--dashboard)."""
        import psutil
        for options, dashboard in (([], False), (["--dashboard=127.0.0.1:0"], True)):
            with self.subTest(options=options):
                gate = os.path.join(self.tmp, "gate-%d" % len(options))
                os.mkdir(gate)
                started = gate + ".started"
                program = self.wrapper("waits-%d" % len(options),
                                       ": > '%s'; while [ -d '%s' ]; do sleep 0.1; done" % (started, gate))
                proc = subprocess.Popen([sys.executable, ARGS.script, "--workers=1"] + options
                                        + [program, self.data("shop.dom"), self.sets["shop"].dir, "-"],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
                self.procs.append(proc)
                try:
                    for _ in range(600):
                        if os.path.exists(started):
                            break
                        time.sleep(0.1)
                    listening = []
                    for p in [psutil.Process(proc.pid)] + psutil.Process(proc.pid).children(recursive=True):
                        try:
                            listening += [c.laddr for c in p.connections(kind="inet")
                                          if c.status == psutil.CONN_LISTEN]
                        except psutil.Error:  # a process that ended meanwhile
                            pass
                finally:
                    os.rmdir(gate)
                _, err = proc.communicate(timeout=60)
                self.assertEqual(proc.returncode, 0, err)
                self.assertTrue(listening)
                self.assertEqual([a for a in listening if a.ip != "127.0.0.1"], [])
                self.assertEqual("dashboard: http://127.0.0.1:" in err.decode(), dashboard, err)


PARTS = {
    # on one local cluster of three worker processes, shared by the tests
    "jobs": (CommandLineScan, CountTables, IdenticalResults, PartialRoute, Failures, KilledWorker),
    # the script as a command: against a scheduler's address, and with a
    # local cluster of its own
    "cli": (CommandLine,),
    # clusters that fail: an unreachable or lost scheduler, lost workers,
    # a signal to the script; its local cluster's listening addresses
    "faults": (ClusterFaults,),
}


def main():
    global ARGS, dask_run
    parser = argparse.ArgumentParser()
    for name in ("--depmeter", "--netscore", "--script", "--data", "--netdata"):
        parser.add_argument(name, required=True)
    parser.add_argument("--part", choices=sorted(PARTS), required=True)
    ARGS = parser.parse_args()
    if not _import_distributed():
        print("%s: Dask's distributed scheduler is not installed "
              "(Debian: python3-dask python3-distributed)"
              % ("FAILED (CI installs it)" if os.environ.get("CI") == "true" else "SKIPPED"))
        return 1 if os.environ.get("CI") == "true" else SKIP
    dask_run = load_script(ARGS.script)
    suite = unittest.TestSuite()
    for case in PARTS[ARGS.part]:
        suite.addTests(unittest.TestLoader().loadTestsFromTestCase(case))
    setUpModule()
    try:
        result = unittest.TextTestRunner(verbosity=2).run(suite)
    finally:
        tearDownModule()
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
