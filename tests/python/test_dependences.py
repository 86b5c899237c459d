"""mk.dependences and mk.dependence against the evaluation program on the
same tables: every measure of both modes, conditions, queries, weights,
unknown values skipped and spread, the tests of significance."""

import io
import math
import os
import signal
import subprocess
import threading
import time

import numpy as np
import pandas as pd
import pytest

import modelkit as mk

DEPMETER = os.environ.get("DEPMETER_EXE")
needs_depmeter = pytest.mark.skipif(not DEPMETER, reason="the program's path is not given")

TSV_KEYS = ["measure", "a", "b", "conditions", "value", "weight"]
TEST_KEYS = ["statistic", "df", "p_value"]


def make_table(rows, seed=1, unknown=0.05, weights=None):
    """A table of five dependent nominal columns; unknown values as None,
    weights None, 'whole' or 'fractional' (a column 'w')."""
    rng = np.random.default_rng(seed)
    a = rng.integers(0, 3, rows)
    b = (a + rng.integers(0, 2, rows)) % 4
    c = rng.integers(0, 2, rows)
    d = (b * c + rng.integers(0, 2, rows)) % 5
    e = rng.integers(0, 6, rows)
    cols = {"A": a, "B": b, "C": c, "D": d, "E": e}
    df = pd.DataFrame({k: pd.Series(["v%d" % x for x in v], dtype=object) for k, v in cols.items()})
    for k in df.columns:
        df.loc[rng.random(rows) < unknown, k] = None
    if weights == "whole":
        df["w"] = rng.integers(0, 4, rows).astype(float)
    elif weights == "fractional":
        df["w"] = np.round(rng.random(rows) * 3, 3)
    return df


def write_table(df, path):
    """The table as depmeter reads it: a header, blanks between fields, '?'
    for unknown values, a weight last (-n)."""
    with open(path, "w") as f:
        f.write(" ".join(df.columns) + "\n")
        for row in df.itertuples(index=False):
            f.write(" ".join("?" if v is None or (isinstance(v, float) and math.isnan(v)) else
                             (repr(v) if isinstance(v, float) else str(v)) for v in row) + "\n")


def depmeter(tmp_path, df, *options, dom=None):
    table = tmp_path / "t.tab"
    write_table(df, table)
    args = [DEPMETER, "-q", "--format=tsv"] + list(options)
    args += [str(dom)] if dom else ["--auto"]
    args += [str(table), "-"]
    out = subprocess.run(args, capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    theirs = pd.read_csv(io.StringIO(out.stdout), sep="\t", keep_default_na=False, float_precision="round_trip",
                         dtype={"conditions": str, "a": str, "b": str})
    theirs["conditions"] = [tuple(c.split(",")) if c else () for c in theirs["conditions"]]
    return theirs


def same(mine, theirs, rel=0.0):
    assert list(mine.columns) == list(theirs.columns)
    assert len(mine) == len(theirs)
    for key in ("measure", "a", "b", "conditions"):
        assert list(mine[key]) == list(theirs[key]), key
    for key in mine.columns[4:]:
        x, y = mine[key].to_numpy(dtype=float), theirs[key].to_numpy(dtype=float)
        both_nan = np.isnan(x) & np.isnan(y)
        if rel == 0.0:
            assert np.all((x == y) | both_nan), (key, x[~((x == y) | both_nan)], y[~((x == y) | both_nan)])
        else:
            close = np.isclose(x, y, rtol=rel, atol=0) | both_nan
            assert np.all(close), (key, x[~close], y[~close])


def measure_cases():
    for mode in (False, True):
        for name in mk.measures(mode):
            yield mode, name


@needs_depmeter
@pytest.mark.parametrize("possibilistic, measure", list(measure_cases()))
def test_every_measure_as_depmeter(tmp_path, possibilistic, measure):
    df = make_table(600, seed=2)
    has_test = measure in ("infgain", "chi2") and not possibilistic
    mine = mk.dependences(df, measure=measure, conditions=1, signif=has_test, possibilistic=possibilistic)
    opts = ["-e" + measure, "-c1"] + (["-m"] if possibilistic else []) + (["--signif"] if has_test else [])
    same(mine, depmeter(tmp_path, df, *opts))


@needs_depmeter
@pytest.mark.parametrize("conditions", [0, 1, 2])
@pytest.mark.parametrize("rows", [500, 9000])  # dense counting, and joint tables from 8192 records on
def test_conditions_as_depmeter(tmp_path, conditions, rows):
    df = make_table(rows, seed=3)
    mine = mk.dependences(df, conditions=conditions, signif=True)
    same(mine, depmeter(tmp_path, df, "-c%d" % conditions, "--signif"))


@needs_depmeter
@pytest.mark.parametrize("weights, unknown, possibilistic, rel", [
    ("whole", "skip", False, 0.0),
    ("whole", "spread", False, 0.0),
    ("whole", "skip", True, 0.0),
    (None, "spread", False, 0.0),
    (None, "spread", True, 0.0),
    ("fractional", "skip", False, 0.0),
    ("fractional", "spread", False, 0.0),
    ("fractional", "skip", True, 0.0),
])
def test_weights_and_unknown_values_as_depmeter(tmp_path, weights, unknown, possibilistic, rel):
    df = make_table(9000, seed=4, unknown=0.1, weights=weights)
    signif = not possibilistic
    mine = mk.dependences(df, conditions=1, signif=signif, weights="w" if weights else None, unknown=unknown,
                          possibilistic=possibilistic)
    opts = ["-c1"] + (["-n"] if weights else []) + (["-w"] if unknown == "spread" else [])
    opts += (["-m"] if possibilistic else []) + (["--signif"] if signif else [])
    same(mine, depmeter(tmp_path, df, *opts), rel)
    # a weight column and the same weights as a Series give the same
    if weights:
        again = mk.dependences(df.drop(columns="w"), conditions=1, signif=signif, weights=df["w"],
                               unknown=unknown, possibilistic=possibilistic)
        same(mine, again)


@needs_depmeter
@pytest.mark.parametrize("query", [("A", "B", ()), ("B", "D", ("C",)), ("D", "B", ("C", "A")),
                                   ("E", "A", ("D", "C", "B"))])
def test_query_as_depmeter(tmp_path, query):
    a, b, given = query
    df = make_table(9000, seed=5)
    mine = mk.dependence(df, a, b, given=list(given))
    text = "%s,%s" % (a, b) + ("|" + ",".join(given) if given else "")
    theirs = depmeter(tmp_path, df, "--signif", "--query=" + text)
    same(pd.DataFrame([mine]), theirs)


@needs_depmeter
def test_categories_as_a_domain_file(tmp_path):
    """A categorical column's values are its categories in their order,
    unused ones included: as a domain file that declares them."""
    df = make_table(3000, seed=6)
    cats = {}
    for k in df.columns:
        seen = sorted({v for v in df[k] if v is not None}, reverse=True)
        cats[k] = seen + ["unused"]
        df[k] = pd.Categorical(df[k], categories=cats[k], ordered=(k == "A"))
    dom = tmp_path / "t.dom"
    dom.write_text("".join("dom(%s) = { %s };\n" % (k, ", ".join(v)) for k, v in cats.items()))
    mine = mk.dependences(df, conditions=1, signif=True)
    same(mine, depmeter(tmp_path, df.astype(object).where(df.notna(), None), "-c1", "--signif", dom=dom))


def test_inputs_give_one_result():
    """A DataFrame of strings, of categoricals in the order of first
    appearance, a dict of arrays and a 2-D array give the same figures."""
    df = make_table(2000, seed=7)
    base = mk.dependences(df, conditions=1)
    cat = df.copy()
    for k in cat.columns:
        cat[k] = pd.Categorical(cat[k], categories=list(pd.unique(cat[k].dropna())))
    same(mk.dependences(cat, conditions=1), base)
    same(mk.dependences({k: df[k].to_numpy() for k in df.columns}, conditions=1), base)
    same(mk.dependences(df.to_numpy(), names=list(df.columns), conditions=1), base)
    # integers and booleans are factorised too
    nums = pd.DataFrame({"x": [1, 2, 2, 1, 3, 1], "y": [True, False, False, True, True, True]})
    r = mk.dependence(nums, "x", "y", signif=False)
    assert r["weight"] == 6 and r["value"] > 0


@pytest.mark.parametrize("make, error, message", [
    (lambda df: df.set_axis(pd.MultiIndex.from_tuples([(c, 1) for c in df.columns]), axis=1), ValueError,
     "MultiIndex"),
    (lambda df: df.iloc[:, [0, 0, 1]], ValueError, "duplicate column names: A"),
    (lambda df: df.iloc[:, [0]], ValueError, "too few attributes"),
    (lambda df: df.set_axis(["A", 1, "1"] + list(df.columns[3:]), axis=1), ValueError, "duplicate column names: 1"),
])
def test_bad_tables(make, error, message):
    with pytest.raises(error, match=message):
        mk.dependences(make(make_table(50)), conditions=0)


def test_bad_settings():
    df = make_table(50)
    with pytest.raises(ValueError, match="unknown evaluation measure nonesuch"):
        mk.dependences(df, measure="nonesuch")
    with pytest.raises(ValueError, match="no significance test for evaluation measure ginisym"):
        mk.dependences(df, measure="ginisym", signif=True)
    with pytest.raises(ValueError, match="unknown must be"):
        mk.dependences(df, unknown="guess")
    with pytest.raises(ValueError, match="work limit exceeded: 80 queries to generate"):
        mk.dependences(df, conditions=3, work_limit=10)
    with pytest.raises(ValueError, match="weights must be finite"):
        mk.dependences(df, weights=np.full(len(df), -1.0))
    with pytest.raises(ValueError, match="one weight per record"):
        mk.dependences(df, weights=[1.0])
    with pytest.raises(ValueError, match="unknown attribute Z"):
        mk.dependence(df, "A", "Z")
    with pytest.raises(ValueError, match="appears twice"):
        mk.dependence(df, "A", "B", given=["A"])
    with pytest.raises(TypeError):
        mk.dependences([[1, 2], [3, 4]])


def test_pandas_corners():
    df = make_table(300, seed=8)
    # an all-NaN column: an attribute without values; its queries weigh 0
    # and show no dependence (depmeter's figures: test_all_unknown_column_as_depmeter)
    nan = df.assign(F=np.nan)
    r = mk.dependences(nan, conditions=0, signif=False)
    f = r[(r.a == "F") | (r.b == "F")]
    assert len(f) == 5 and (f["value"] == 0).all() and (f["weight"] == 0).all()
    # one record, and no records: figures of no dependence or NaN, no failure
    one = mk.dependences(df.iloc[:1], conditions=1)
    assert (one["weight"] <= 1).all()
    none = mk.dependences(df.iloc[:0], conditions=1)
    assert len(none) == 10 + 30 and (none["weight"] == 0).all()
    # non-string column names are named by their text
    named = df.set_axis([1, 2.5, "C", "D", "E"], axis=1)
    assert list(mk.dependences(named, conditions=0)["a"][:4]) == ["1"] * 4
    # a column of mixed types: its values by their text (1 and "1" are one value)
    mixed = pd.DataFrame({"x": [1, "1", 2.5, None, "a"], "y": ["p", "p", "q", "q", "q"]})
    r = mk.dependence(mixed, "x", "y", signif=False)
    assert r["weight"] == 4
    # two categories of one text
    clash = pd.DataFrame({"x": pd.Categorical([1, "1"]), "y": ["p", "q"]})
    with pytest.raises(ValueError, match="are one value"):
        mk.dependences(clash)
    # a categorical column with more values than one byte holds
    wide = pd.DataFrame({"x": pd.Categorical(np.arange(1000) % 300), "y": np.arange(1000) % 7})
    assert mk.dependence(wide, "x", "y", signif=False)["weight"] == 1000


@needs_depmeter
@pytest.mark.parametrize("rows", [0, 1, 300])
def test_all_unknown_column_and_one_row_as_depmeter(tmp_path, rows):
    df = make_table(rows, seed=10).assign(F=None)
    same(mk.dependences(df, conditions=1, signif=True), depmeter(tmp_path, df, "-c1", "--signif"))


def test_possibilistic_of_categoricals_as_strings():
    df = make_table(3000, seed=9)
    cat = df.copy()
    for k in cat.columns:
        cat[k] = pd.Categorical(cat[k], categories=list(pd.unique(cat[k].dropna())))
    same(mk.dependences(cat, possibilistic=True, signif=False), mk.dependences(df, possibilistic=True, signif=False))


def test_ctrl_c_stops_a_long_call():
    """SIGINT while counting raises KeyboardInterrupt within a second."""
    if threading.current_thread() is not threading.main_thread():
        pytest.skip("signals reach the main thread only")
    rng = np.random.default_rng(1)
    rows, width = 400_000, 24
    df = pd.DataFrame({"c%d" % k: pd.Categorical.from_codes(rng.integers(0, 5, rows).astype(np.int8), list("abcde"))
                       for k in range(width)})
    timer = threading.Timer(0.5, lambda: os.kill(os.getpid(), signal.SIGINT))
    start = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            mk.dependences(df, conditions=3, signif=False)
    finally:
        timer.cancel()
    assert time.monotonic() - start < 1.5
