"""The README's worked example from Python shows real output."""

import contextlib
import io
import os
import re

import pytest

ROOT = os.environ.get("MK_SOURCE_ROOT", os.path.join(os.path.dirname(__file__), "..", ".."))


def section():
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        text = f.read()
    start = text.index("## From Python\n")
    return text[start:text.index("\n## ", start + 1)]


def test_the_census_example_prints_what_the_readme_shows(monkeypatch):
    blocks = re.findall(r"```(\w*)\n(.*?)```", section(), re.S)
    code, shown = blocks[0][1], blocks[1][1]
    assert blocks[0][0] == "python" and blocks[1][0] == ""
    monkeypatch.chdir(ROOT)
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        exec(compile(code, "README.md", "exec"), {})
    assert out.getvalue() == shown
    # the figures the next block gives in its comments
    import pandas as pd

    import modelkit as mk

    df = pd.read_csv(os.path.join(ROOT, "examples", "adult.csv"), dtype="category")
    r = mk.dependence(df, "Sex", "Income", given=["MaritalStatus"])
    assert r["value"] == 0.004478525069637318 and r["p_value"] == 2.3820516311526406e-40
    net = mk.learn(df, algorithm="hc", score="bic", max_parents=3)
    assert net.parents("Income") == ["Age", "MaritalStatus", "HoursPerWeek"]
