#!/usr/bin/env python3
"""The Python module against numpy and the programs on one generated table.

    bench/python_bench.py BUILD [--rows N] [--attrs N] [--repeat N]

BUILD is a build folder holding python/modelkit (the module) and
depmeter/depmeter (a Release build: ./build.sh bench makes build-rel).
The table comes from bench/gentable (a random network's samples), is read
once into a DataFrame of categoricals and kept in memory; then, side by
side on the same codes, each timed as the best of --repeat runs:

  dependences  mk.dependences(df, conditions=0, signif=False): the
               information gain of every pair
  numpy MI     numpy's bincount mutual information of every pair
  depmeter     the whole program run on the table file (it reads it too)
  score        net.score(df) under the generating network
  numpy loglik the log-likelihood of the same codes under the same
               structure (conditional tables indexed by the codes)

Peak memory: the growth of the peak resident size of a fresh process
that holds the table, during one call of mk.dependences; and the
program's peak resident size.
"""

import argparse
import math
import os
import resource
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def best(fn, repeat):
    times = []
    result = None
    for _ in range(repeat):
        start = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - start)
    return min(times), result


def peak_kib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def rss_kib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def reset_peak():
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def numpy_mi(np, codes, counts):
    """The information gain (bits) of every pair from bincount joint tables."""
    out = []
    n = len(codes)
    for i in range(n):
        ci = codes[i]
        for j in range(i + 1, n):
            cj = codes[j]
            joint = np.bincount(ci * counts[j] + cj, minlength=counts[i] * counts[j]).reshape(counts[i], counts[j])
            total = joint.sum()
            p = joint / total
            pa = p.sum(axis=1, keepdims=True)
            pb = p.sum(axis=0, keepdims=True)
            nz = p > 0
            out.append(float((p[nz] * np.log2(p[nz] / (pa @ pb)[nz])).sum()))
    return out


def numpy_loglik(np, codes, counts, parents, logtables):
    """The log-likelihood of the records: per attribute the conditional
    table's entry at (the parents' values, the value)."""
    total = 0.0
    for k, ck in enumerate(codes):
        index = np.zeros(len(ck), dtype=np.int64)
        for p in parents[k]:
            index *= counts[p]
            index += codes[p]
        index *= counts[k]
        index += ck
        total += float(logtables[k][index].sum())
    return total


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build")
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--attrs", type=int, default=20)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--peak-of", help=argparse.SUPPRESS)
    args = ap.parse_args()
    sys.path.insert(0, os.path.join(os.path.abspath(args.build), "python"))
    import numpy as np
    import pandas as pd
    import modelkit as mk

    if args.peak_of:  # the child: the growth of the peak during one call
        df = pd.read_pickle(args.peak_of)
        before = rss_kib()
        if not reset_peak():
            print(-1, before)
            return
        mk.dependences(df, conditions=0, signif=False)
        print(peak_kib() - before, before)
        return

    work = tempfile.mkdtemp(prefix="mk-python-bench-")
    gen = subprocess.run([os.path.join(HERE, "gentable.sh"), work], capture_output=True, text=True,
                         check=True).stdout.strip()
    prefix = os.path.join(work, "t")
    subprocess.run([gen, "-o", prefix, "--seed", str(args.seed), "-n", str(args.attrs), "--rows", str(args.rows)],
                   check=True, capture_output=True)
    df = pd.read_csv(prefix + ".tab", sep=" ", dtype="category")
    codes64 = [df[c].cat.codes.to_numpy().astype(np.int64) for c in df.columns]
    counts = [len(df[c].cat.categories) for c in df.columns]
    print("table: %d records x %d attributes (%s), %d to %d values" % (
        len(df), df.shape[1], prefix + ".tab", min(counts), max(counts)))

    # dependences of all pairs
    t_mk, res = best(lambda: mk.dependences(df, conditions=0, signif=False), args.repeat)
    t_np, mi = best(lambda: numpy_mi(np, codes64, counts), args.repeat)
    worst = float(np.max(np.abs(res["value"].to_numpy() - np.array(mi))))
    # the peak memory of one call, in a fresh process holding the table
    frame = os.path.join(work, "table.pkl")
    df.to_pickle(frame)
    child = subprocess.run([sys.executable, os.path.abspath(__file__), args.build, "--peak-of", frame],
                           capture_output=True, text=True, check=True).stdout.split()
    peak_growth, table_kib = int(child[0]), int(child[1])
    depmeter = os.path.join(args.build, "depmeter", "depmeter")
    out = os.path.join(work, "pairs.txt")

    def run_depmeter():
        subprocess.run([depmeter, "-q", prefix + ".dom", prefix + ".tab", out], check=True)

    t_dm, _ = best(run_depmeter, args.repeat)
    dm_peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    print("mk.dependences, %d pairs:   %.3f s" % (len(res), t_mk))
    print("numpy bincount MI:          %.3f s   ratio %.3f   (largest difference %.2g)" % (t_np, t_mk / t_np, worst))
    print("depmeter (whole run):       %.3f s   ratio %.3f" % (t_dm, t_mk / t_dm))
    codes_mib = sum(df[k].cat.codes.to_numpy().nbytes for k in df.columns) / 2**20
    print("peak growth during one call: %.1f MiB (the codes: %.1f MiB; the process held %.1f MiB before)" % (
        peak_growth / 1024, codes_mib, table_kib / 1024))
    print("depmeter peak resident size: %.1f MiB" % (dm_peak / 1024))

    # the log-likelihood under the generating network
    net = mk.read_network(prefix + ".net")
    atts = list(df.columns)
    position = {a: i for i, a in enumerate(atts)}
    parents = [[position[p] for p in net.parents(a)] for a in atts]
    # the conditional tables as numpy arrays: relative counts of the same
    # records (the numpy side's numbers; only its time is compared)
    logtables = []
    for k in range(len(atts)):
        index = np.zeros(len(df), dtype=np.int64)
        for p in parents[k]:
            index = index * counts[p] + codes64[p]
        size = int(np.prod([counts[p] for p in parents[k]])) if parents[k] else 1
        joint = np.bincount(index * counts[k] + codes64[k], minlength=size * counts[k]).reshape(size, counts[k])
        with np.errstate(divide="ignore", invalid="ignore"):
            logtables.append(np.log(joint / joint.sum(axis=1, keepdims=True)).ravel())
    t_score, s = best(lambda: net.score(df), args.repeat)
    t_ll, ll = best(lambda: numpy_loglik(np, codes64, counts, parents, logtables), args.repeat)
    print("net.score(df):              %.3f s   (log_avg_prob %.6g)" % (t_score, s["log_avg_prob"]))
    print("numpy log-likelihood:       %.3f s   ratio %.3f   (its value %.6g)" % (t_ll, t_score / t_ll, ll))


if __name__ == "__main__":
    main()
