"""mk.learn against the learning program on the same tables."""

import os
import subprocess

import numpy as np
import pandas as pd
import pytest

import modelkit as mk

ROOT = os.environ.get("MK_SOURCE_ROOT", os.path.join(os.path.dirname(__file__), "..", ".."))
NETLEARN = os.environ.get("NETLEARN_EXE")
ADULT = os.path.join(ROOT, "examples", "adult.csv")
ASIA = os.path.join(ROOT, "examples", "bif", "asia.bif")
needs_netlearn = pytest.mark.skipif(not NETLEARN, reason="the program's path is not given")


def adult():
    return pd.read_csv(ADULT, dtype=str, keep_default_na=False, na_values=["NA"])


@needs_netlearn
@pytest.mark.parametrize("kwargs, options", [
    (dict(), []),
    (dict(algorithm="hc", score="bdeu", ess=5.0, max_parents=2, tabu=5), ["--score=bdeu", "--ess=5",
                                                                          "--max-parents=2", "--tabu=5"]),
    (dict(algorithm="k2", score="k2"), ["-ak2", "--score=k2"]),
    (dict(algorithm="chowliu", root="Income"), ["-achowliu", "--root=Income"]),
    (dict(algorithm="pc"), ["-apc"]),
    (dict(algorithm="pc", alpha=0.2, test="chi2"), ["-apc", "--alpha=0.2", "--test=chi2"]),
    (dict(algorithm="hybrid"), ["-ahybrid"]),
    (dict(algorithm="pc", alpha=0.01), ["-apc", "--alpha=0.01"]),
    (dict(algorithm="pc", threshold=0.01), ["-apc", "--threshold=0.01"]),
    (dict(score="infgain", max_parents=2), ["--score=infgain", "--max-parents=2"]),
    (dict(unknown="spread", restarts=2, seed=3), ["-w", "--restarts=2", "--seed=3"]),
    (dict(possibilistic=True), ["-m"]),
    (dict(possibilistic=True, algorithm="chowliu", measure="mutspc"), ["-m", "-achowliu", "-emutspc"]),
    (dict(possibilistic=True, algorithm="hybrid", threshold=0.02), ["-m", "-ahybrid", "--threshold=0.02"]),
])
def test_learn_as_netlearn(tmp_path, kwargs, options):
    theirs = tmp_path / "adult.net"
    out = subprocess.run([NETLEARN, "-q", "--csv", "--auto"] + options + [ADULT, str(theirs)],
                         capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    net = mk.learn(adult(), **kwargs)
    mine = tmp_path / "mine.net"
    net.write(str(mine))
    assert mine.read_text() == theirs.read_text()


@needs_netlearn
def test_learn_with_unknown_values_and_weights(tmp_path):
    net = mk.read_network(ASIA)
    df = net.sample(3000, seed=4, unknown=0.05)
    rng = np.random.default_rng(2)
    df["count"] = rng.integers(1, 4, len(df))
    table = tmp_path / "t.tab"
    with open(table, "w") as f:
        f.write(" ".join(df.columns) + "\n")
        for row in df.astype(object).where(df.notna(), None).itertuples(index=False):
            f.write(" ".join("?" if v is None else str(v) for v in row) + "\n")
    theirs = tmp_path / "asia.net"
    out = subprocess.run([NETLEARN, "-q", "--auto", "-n", str(table), str(theirs)], capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    mine = tmp_path / "mine.net"
    # the values as the program numbers them: in the order of first appearance
    strings = df.astype(object).where(df.notna(), None)
    mk.learn(strings, weights="count").write(str(mine))
    assert mine.read_text() == theirs.read_text()


def test_learned_network_scores_and_samples():
    df = adult()
    net = mk.learn(df, max_parents=2)
    assert all(len(net.parents(a)) <= 2 for a in net.attributes)
    s = net.score(df)
    assert s["tuples"] == len(df) and s["log_avg_prob"] < 0
    again = net.sample(100, seed=1)
    assert list(again.columns) == list(df.columns)


@pytest.mark.parametrize("kwargs, message", [
    (dict(algorithm="guess"), "invalid value 'guess' for option algorithm"),
    (dict(score="best"), "invalid value 'best' for option score"),
    (dict(require=[("Sex", "Nonesuch")]), "unknown attribute 'Nonesuch'"),
    (dict(require=[("Sex", "Income")], forbid=[("Sex", "Income")]), "both required and forbidden"),
    (dict(require=[("Sex", "Income"), ("Income", "Sex")]), "the required edges form a cycle"),
    (dict(algorithm="pc", test="ginisym"), "no significance test"),
    (dict(algorithm="hc", work_limit=3), "work limit exceeded"),
    (dict(alpha=0.1, threshold=0.1), "alpha and threshold exclude each other"),
    (dict(possibilistic=True, alpha=0.1), "refused in the possibilistic mode"),
    (dict(possibilistic=True, algorithm="pc"), "a measure against a threshold"),
    (dict(possibilistic=True, score="bic"), "invalid value 'bic' for option score"),
])
def test_learn_errors(kwargs, message):
    with pytest.raises(ValueError, match=message):
        mk.learn(adult(), **kwargs)


def test_required_edges_and_start():
    df = adult()
    net = mk.learn(df, require=[("Sex", "Age")], forbid=[("MaritalStatus", "Sex"), ("Sex", "MaritalStatus")])
    assert "Sex" in net.parents("Age")
    assert "MaritalStatus" not in net.parents("Sex") and "Sex" not in net.parents("MaritalStatus")
    again = mk.learn(df, start=net)
    assert again.to_text() == mk.learn(df, start=again).to_text()
    with pytest.raises(ValueError, match="too few attributes"):
        mk.learn(df[["Sex"]].assign(Empty=None))
