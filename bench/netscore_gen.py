#!/usr/bin/env python3
"""Random network and a table sampled from it, for the netscore benchmarks.

    bench/netscore_gen.py -o PREFIX [--seed S] [-n ATTRS] [--values LO-HI]
                          [--max-parents K] [--max-configs C] [--rows N]
                          [--unknown FRACTION]

Writes PREFIX.net (a probabilistic network: attribute i takes up to K
parents among the attributes before it, as long as their value combinations
stay at most C) and PREFIX.tab (a header and N records sampled from the
network, each value replaced by "?" with the given probability). Only the
standard library; the same arguments give the same files.
"""
import argparse
import bisect
import itertools
import random


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-o", required=True)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("-n", type=int, default=20)
    ap.add_argument("--values", default="2-5")
    ap.add_argument("--max-parents", type=int, default=3)
    ap.add_argument("--max-configs", type=int, default=1000)
    ap.add_argument("--rows", type=int, default=1000)
    ap.add_argument("--unknown", type=float, default=0.0)
    a = ap.parse_args()
    rng = random.Random(a.seed)
    lo, hi = (int(x) for x in a.values.split("-"))
    n = a.n
    card = [rng.randint(lo, hi) for _ in range(n)]
    parents = []
    for i in range(n):
        ps, configs = [], 1
        for p in rng.sample(range(i), min(i, rng.randint(0, a.max_parents))):
            if configs * card[p] <= a.max_configs:
                ps.append(p)
                configs *= card[p]
        parents.append(sorted(ps))
    # counts[i][config] = list of counts, config in the order of itertools.product
    counts = []
    for i in range(n):
        table = {}
        for cfg in itertools.product(*(range(card[p]) for p in parents[i])):
            table[cfg] = [rng.randint(1, 100) for _ in range(card[i])]
        counts.append(table)

    def name(i):
        return "a%d" % i

    def vname(i, v):
        return "v%d" % v

    with open(a.o + ".net", "w") as f:
        for i in range(n):
            f.write("dom(%s) = { %s };\n" % (name(i), ", ".join(vname(i, v) for v in range(card[i]))))
        f.write("probnet = {\n")
        for i in range(n):
            ps = parents[i]
            head = name(i) + (" | " + ", ".join(name(p) for p in ps) if ps else "")

            def body(level, cfg):
                if level == len(ps):
                    c = counts[i][tuple(cfg)]
                    return "{ " + ", ".join("%s: %d" % (vname(i, v), c[v]) for v in range(card[i])) + " }"
                p = ps[level]
                return "{ " + ", ".join("%s: %s" % (vname(p, v), body(level + 1, cfg + [v]))
                                        for v in range(card[p])) + " }"
            f.write("prob(%s) = %s;\n" % (head, body(0, [])))
        f.write("};\n")

    cum = []
    for i in range(n):
        cum.append({cfg: list(itertools.accumulate(c)) for cfg, c in counts[i].items()})
    rand = rng.random
    with open(a.o + ".tab", "w") as f:
        f.write(" ".join(name(i) for i in range(n)) + "\n")
        rec = [0] * n
        out = [""] * n
        names = [[vname(i, v) for v in range(card[i])] for i in range(n)]
        for _ in range(a.rows):
            for i in range(n):
                c = cum[i][tuple(rec[p] for p in parents[i])]
                rec[i] = bisect.bisect_right(c, rand() * c[-1])
                if rec[i] >= card[i]:
                    rec[i] = card[i] - 1
                out[i] = "?" if a.unknown > 0 and rand() < a.unknown else names[i][rec[i]]
            f.write(" ".join(out) + "\n")


if __name__ == "__main__":
    main()
