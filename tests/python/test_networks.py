"""The Python module against the programs on the shipped networks."""

import json
import math
import os
import subprocess
import threading
import time

import numpy as np
import pandas as pd
import pytest

import modelkit as mk

ROOT = os.environ.get("MK_SOURCE_ROOT", os.path.join(os.path.dirname(__file__), "..", ".."))
NETCONV = os.environ.get("NETCONV_EXE")
NETSCORE = os.environ.get("NETSCORE_EXE")
ASIA = os.path.join(ROOT, "examples", "bif", "asia.bif")
ASIA_GUESS = os.path.join(ROOT, "examples", "bif", "asia_guess.net")
TITANIC_NET = os.path.join(ROOT, "examples", "netscore", "titanic.net")
TITANIC_REF = os.path.join(ROOT, "examples", "netscore", "titanic_ref.net")
TITANIC_TAB = os.path.join(ROOT, "examples", "titanic.tab")

needs_programs = pytest.mark.skipif(not NETCONV or not NETSCORE, reason="the programs' paths are not given")


def run(*args):
    return subprocess.run(list(args), capture_output=True, text=True, check=True).stdout


def read_table(path):
    return pd.read_csv(path, sep=r"\s+", dtype=str, na_values=["?"], keep_default_na=False)


def test_read_and_describe():
    net = mk.read_network(ASIA)
    assert net.type == "probabilistic"
    assert len(net.attributes) == 8
    assert "digraph" in net.to_dot()


@needs_programs
@pytest.mark.parametrize("ending", [".net", ".bif", ".dot"])
def test_write_as_netconv(tmp_path, ending):
    mine = tmp_path / ("mine" + ending)
    theirs = tmp_path / ("asia" + ending)
    net = mk.read_network(ASIA)
    net.write(str(mine))
    subprocess.run([NETCONV, "convert", ASIA, str(theirs)], capture_output=True, check=True)
    assert mine.read_text() == theirs.read_text()


def test_read_errors(tmp_path):
    with pytest.raises(FileNotFoundError):
        mk.read_network(str(tmp_path / "none.net"))
    bad = tmp_path / "bad.net"
    bad.write_text("dom(a) = { x, y };\nnetwork n { a; b; }\n")
    with pytest.raises(ValueError) as e:
        mk.read_network(str(bad))
    assert "bad.net" in str(e.value)


@needs_programs
def test_sample_as_netconv(tmp_path):
    out = tmp_path / "s.tab"
    subprocess.run([NETCONV, "sample", "--seed=7", "--unknown=0.1", ASIA, "500", str(out)], capture_output=True, check=True)
    theirs = read_table(str(out))
    mine = mk.read_network(ASIA).sample(500, seed=7, unknown=0.1)
    assert list(mine.columns) == list(theirs.columns)
    for c in mine.columns:
        assert isinstance(mine[c].dtype, pd.CategoricalDtype)
        assert mine[c].astype(object).where(mine[c].notna(), None).tolist() == \
            theirs[c].astype(object).where(theirs[c].notna(), None).tolist()


@needs_programs
def test_score_as_netscore(tmp_path):
    out = tmp_path / "r.json"
    subprocess.run([NETSCORE, "--format=json", TITANIC_NET, TITANIC_TAB, str(out)], capture_output=True, check=True)
    theirs = json.loads(out.read_text())
    if isinstance(theirs, list):
        theirs = theirs[0]
    mine = mk.read_network(TITANIC_NET).score(read_table(TITANIC_TAB))
    for key in ("tuples", "impossible", "log_avg_prob", "log_min_prob", "log_max_prob", "log_marginal", "bic",
                "aic", "parameters", "conditions", "attributes"):
        assert mine[key] == theirs[key], key


def write_table(df, path, weights=None):
    with open(path, "w") as f:
        f.write(" ".join(df.columns) + (" w" if weights is not None else "") + "\n")
        rows = df.astype(object).where(df.notna(), None).itertuples(index=False)
        for i, row in enumerate(rows):
            f.write(" ".join("?" if v is None else str(v) for v in row) +
                    (" %r" % float(weights[i]) if weights is not None else "") + "\n")


@needs_programs
@pytest.mark.parametrize("unknown, weighted", [(0.0, False), (0.0, True), (0.02, False), (0.02, True)])
def test_score_of_samples_as_netscore(tmp_path, unknown, weighted):
    """Complete records (evaluated from the codes in place) and records
    with unknown values (evaluated as tuples), with and without weights:
    netscore's figures to the last bit."""
    alarm = os.path.join(ROOT, "examples", "bif", "alarm.bif")
    net = mk.read_network(alarm)
    df = net.sample(3000, seed=9, unknown=unknown)
    weights = np.random.default_rng(1).integers(0, 4, len(df)).astype(float) if weighted else None
    table = tmp_path / "t.tab"
    write_table(df, table, weights)
    out = tmp_path / "r.json"
    args = [NETSCORE, "--format=json"] + (["-n"] if weighted else []) + [alarm, str(table), str(out)]
    subprocess.run(args, capture_output=True, check=True)
    theirs = json.loads(out.read_text())
    if isinstance(theirs, list):
        theirs = theirs[0]
    mine = net.score(df, weights=weights)
    for key in ("tuples", "impossible", "log_avg_prob", "log_min_prob", "log_max_prob", "log_marginal", "bic", "aic"):
        assert mine[key] == theirs[key], key
    # the values as strings, numbered otherwise: the same figures
    assert net.score(df.astype(object).where(df.notna(), None), weights=weights) == mine


def test_score_of_categoricals_and_unknowns():
    net = mk.read_network(ASIA)
    df = net.sample(300, seed=3, unknown=0.2)
    s = net.score(df)
    assert s["tuples"] == 300
    assert s["log_avg_prob"] < 0
    as_text = df.astype(object).where(df.notna(), None)
    assert net.score(as_text)["log_avg_prob"] == s["log_avg_prob"]


@pytest.mark.parametrize("make, message", [
    (lambda df: df.drop(columns=[df.columns[0]]), "has no column"),
    (lambda df: df.assign(**{df.columns[0]: "nonesuch"}), "not in its domain"),
    (lambda df: df.set_axis(pd.MultiIndex.from_tuples([(c, 1) for c in df.columns]), axis=1), "MultiIndex"),
])
def test_bad_tables(make, message):
    net = mk.read_network(ASIA)
    df = net.sample(20, seed=1).astype(object)
    with pytest.raises(ValueError, match=message):
        net.score(make(df))


def test_zero_rows_and_all_unknown():
    net = mk.read_network(ASIA)
    empty = net.sample(0)
    assert len(empty) == 0
    assert net.score(empty)["tuples"] == 0
    unknown = net.sample(5).astype(object)
    unknown[:] = None
    s = net.score(unknown)
    # the average over the 2^8 completions of each record; the known values
    # (none) have probability 1
    assert s["log_avg_prob"] == pytest.approx(5 * math.log(1 / 256), rel=1e-12)
    assert s["log_marginal"] == pytest.approx(0.0, abs=1e-12)


@needs_programs
def test_compare_as_netscore(tmp_path):
    out = tmp_path / "r.json"
    subprocess.run([NETSCORE, "--format=json", "-c", TITANIC_REF, TITANIC_NET, TITANIC_TAB, str(out)],
                   capture_output=True)
    net = mk.read_network(TITANIC_NET)
    mine = net.compare(mk.read_network(TITANIC_REF))
    if out.exists():
        theirs = json.loads(out.read_text())
        if isinstance(theirs, list):
            theirs = theirs[0]
        for key in ("additional", "missing", "reversed"):
            assert mine[key] == theirs[key]
    assert mine["additional"] == len(mine["additional_edges"])


@needs_programs
def test_fit_as_netconv(tmp_path):
    table = tmp_path / "t.tab"
    subprocess.run([NETCONV, "sample", "--seed=5", ASIA, "2000", str(table)], capture_output=True, check=True)
    theirs = tmp_path / "theirs.net"
    subprocess.run([NETCONV, "fit", "-L0.5", ASIA, str(table), str(theirs)], capture_output=True, check=True)
    fitted = mk.fit(mk.read_network(ASIA), read_table(str(table)), laplace=0.5)
    mine = tmp_path / "theirs_copy.net"
    fitted.write(str(mine))
    assert mine.read_text() == theirs.read_text()


@needs_programs
def test_query_as_netconv():
    net = mk.read_network(ASIA)
    mine = net.query("lung | smoke=yes, xray=yes")
    out = run(NETCONV, "query", "--format=json", ASIA, "lung | smoke=yes, xray=yes")
    theirs = [json.loads(line) for line in out.splitlines() if line.strip()]
    if len(theirs) == 1 and isinstance(theirs[0], list):
        theirs = theirs[0]
    assert len(mine) == len(theirs)
    for (_, row), rec in zip(mine.iterrows(), theirs):
        assert rec["probability"] == row["probability"]
    assert mine["probability"].sum() == pytest.approx(1.0, rel=1e-12)


@pytest.mark.parametrize("text, message", [
    ("nonesuch", "invalid query"),
    ("lung | lung=yes, lung=no", ""),
])
def test_query_errors(text, message):
    with pytest.raises(ValueError, match=message):
        mk.read_network(ASIA).query(text)


def test_pandas_corners():
    net = mk.read_network(ASIA)
    df = net.sample(50, seed=2)
    base = net.score(df)["log_avg_prob"]
    # categoricals in another order, ordered, with unused categories: matched by name
    other = df.copy()
    for c in other.columns:
        cats = list(reversed(net.values(c))) + ["unused"]
        other[c] = pd.Categorical(other[c].astype(str), categories=cats, ordered=True)
    assert net.score(other)["log_avg_prob"] == base
    # one row; extra columns (a non-string name among them) are ignored
    one = df.iloc[:1].copy()
    one[7.5] = 1
    assert net.score(one)["tuples"] == 1
    # a column of mixed types: the values' texts are matched
    mixed = df.astype(object)
    mixed.iloc[0, 0] = 3
    with pytest.raises(ValueError, match="not in its domain"):
        net.score(mixed)
    # duplicate column names
    dup = df.iloc[:, [0, 0, 1, 2, 3, 4, 5, 6, 7]]
    with pytest.raises(ValueError, match="duplicate"):
        net.score(dup)
    # weights: a weight of 2 counts as two records
    w = net.score(df.iloc[:1], weights=[2.0])
    assert w["log_avg_prob"] == pytest.approx(2 * net.score(df.iloc[:1])["log_avg_prob"], rel=1e-12)
    with pytest.raises(ValueError):
        net.score(df, weights=[1.0])


def test_messages_are_caught_on_the_calling_thread_only(tmp_path):
    """While a call gathers the library's messages, what other threads write
    to the standard error stream still reaches it."""
    net = mk.read_network(os.path.join(ROOT, "examples", "bif", "alarm.bif"))
    log = tmp_path / "stderr.txt"
    saved = os.dup(2)
    fd = os.open(str(log), os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
    os.dup2(fd, 2)
    os.close(fd)
    done = []
    try:
        worker = threading.Thread(target=lambda: done.append(len(net.sample(200_000, seed=1))))
        worker.start()
        lines = 0
        while worker.is_alive():
            os.write(2, b"line %d\n" % lines)
            lines += 1
            time.sleep(0.005)
        worker.join()
        with pytest.raises(ValueError, match="bad.net"):
            bad = tmp_path / "bad.net"
            bad.write_text("dom(a) = { x, y };\nnetwork n { a; b; }\n")
            mk.read_network(str(bad))
    finally:
        os.dup2(saved, 2)
        os.close(saved)
    assert done == [200_000]
    written = log.read_text().splitlines()
    assert written == ["line %d" % i for i in range(lines)]  # every line, and no message of the library
