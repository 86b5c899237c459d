#!/usr/bin/python3
# Reference figures of the significance tests, computed once with SciPy and R
# and copied into tests/signif_test_reference.cpp (run from the repository
# root: /usr/bin/python3 tests/data/signif/reference.py; Debian's python3 with
# python3-scipy and r-base-core).
#
# For every query CI(A, B | C1, ..., Ck) of the domain files below, the table
# is split by the values of the conditions; in each condition instance the
# A-by-B table loses its empty rows and columns, SciPy's chi2_contingency
# (correction=False; lambda_="log-likelihood" for G) and R's chisq.test
# (correct=FALSE; G = 2 sum x ln(x / E) from its expected counts) test it, the
# statistics and degrees of freedom are summed over the instances, and the
# p-value is chi2.sf (SciPy) and pchisq(lower.tail=FALSE) (R) of the sums.
import collections, re, subprocess, sys
import numpy as np
from scipy.stats import chi2, chi2_contingency

CASES = [  # domain file with queries, weighted table
    ("examples/titanic.q.dom", "examples/titanic.wtab"),
    ("examples/ucbadmit.q.dom", "examples/ucbadmit.wtab"),
    ("tests/data/signif/haireye.q.dom", "tests/data/signif/haireye.wtab"),
    ("tests/data/signif/adult.dom", "tests/data/signif/adult.wtab"),
]

def queries(path):
    text = re.sub(r"//[^\n]*", "", open(path).read())
    for m in re.finditer(r"\bCI\s*\(([^|)]*)(?:\|([^)]*))?\)", text):
        a, b = [s.strip() for s in m.group(1).split(",")]
        conds = [s.strip() for s in m.group(2).split(",")] if m.group(2) else []
        yield a, b, conds

def table(path):
    lines = [l.split() for l in open(path) if l.strip()]
    head = lines[0][:-1]
    return [dict(zip(head, l[:-1])) | {"#": float(l[-1])} for l in lines[1:]]

def strata(rows, a, b, conds):
    """The A-by-B tables of the condition instances, empty rows/columns removed."""
    groups = collections.defaultdict(lambda: collections.defaultdict(float))
    for r in rows:
        groups[tuple(r[c] for c in conds)][(r[a], r[b])] += r["#"]
    for cells in groups.values():
        av = sorted({k[0] for k, w in cells.items() if w > 0})
        bv = sorted({k[1] for k, w in cells.items() if w > 0})
        if len(av) < 2 or len(bv) < 2:
            continue  # one row or column: no degrees of freedom, statistic 0
        yield np.array([[cells.get((x, y), 0.0) for y in bv] for x in av])

def scipy_test(tabs, g):
    stat = df = 0.0
    for t in tabs:
        s, _, d, _ = chi2_contingency(t, correction=False,
                                      lambda_="log-likelihood" if g else None)
        stat += s
        df += d
    return stat, df, (chi2.sf(stat, df) if df > 0 else 1.0)

R_CODE = r"""
con <- file("stdin"); lines <- readLines(con); close(con)
stat <- 0; df <- 0; g <- lines[1] == "G"
for (l in lines[-1]) {
  v <- as.numeric(strsplit(l, " ")[[1]])
  x <- matrix(v[-(1:2)], nrow = v[1], ncol = v[2], byrow = TRUE)
  t <- suppressWarnings(chisq.test(x, correct = FALSE))
  if (g) { e <- t$expected; stat <- stat + 2 * sum(ifelse(x > 0, x * log(x / e), 0)) }
  else stat <- stat + unname(t$statistic)
  df <- df + unname(t$parameter)
}
p <- if (df > 0) pchisq(stat, df, lower.tail = FALSE) else 1
cat(sprintf("%.17g %.17g %.17g\n", stat, df, p))
"""

def r_test(tabs, g):
    inp = ["G" if g else "X2"]
    for t in tabs:
        inp.append(" ".join(str(v) for v in [t.shape[0], t.shape[1]] + list(t.flatten())))
    out = subprocess.run(["Rscript", "-e", R_CODE], input="\n".join(inp) + "\n",
                         capture_output=True, text=True, check=True).stdout
    return tuple(float(v) for v in out.split())

def main():
    worst = 0.0
    for dom, tab in CASES:
        rows = table(tab)
        for a, b, conds in queries(dom):
            tabs = list(strata(rows, a, b, conds))
            for g in (True, False):
                s = scipy_test(tabs, g)
                r = r_test(tabs, g)
                for x, y in zip(s, r):
                    # p-values below the normal range (subnormal or 0) differ
                    if x != y and min(abs(x), abs(y)) >= 2.2250738585072014e-308:
                        worst = max(worst, abs(x - y) / max(abs(x), abs(y)))
                print('    {"%s", "%s", "%s", "%s", "%s", %.17g, %g, %.17g, %.17g, %.17g},'
                      % (dom.split("/")[-1], a, b, ",".join(conds), "G" if g else "X2",
                         s[0], s[1], s[2], r[0], r[2]))
    print("largest relative difference SciPy - R (normal values): %.3g" % worst, file=sys.stderr)

main()
