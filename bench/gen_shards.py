#!/usr/bin/env python3
"""Writes a benchmark table as shards: ROWS records over ATTRS nominal
attributes (2 to 4 values each, each attribute depending on the one before),
split into SHARDS table files of DIR/shards, plus their concatenation
DIR/whole.tab and the domain file DIR/bench.dom.

    gen_shards.py DIR ROWS ATTRS SHARDS [SEED]
"""
import os
import sys

import numpy as np


def main():
    out, rows, attrs, shards = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    rng = np.random.default_rng(int(sys.argv[5]) if len(sys.argv) > 5 else 7)
    sizes = rng.integers(2, 5, size=attrs)
    names = ["x%d" % k for k in range(attrs)]
    os.makedirs(os.path.join(out, "shards"), exist_ok=True)
    with open(os.path.join(out, "bench.dom"), "w") as dom:
        for name, n in zip(names, sizes):
            dom.write("dom(%s) = { %s };\n" % (name, ", ".join("v%d" % v for v in range(n))))
    header = " ".join(names) + "\n"
    # Shards of equal size (the last takes the rest); each attribute copies
    # its predecessor's value (modulo its size) with probability 0.6.
    per = rows // shards
    with open(os.path.join(out, "whole.tab"), "w") as whole:
        whole.write(header)
        for s in range(shards):
            n = per if s < shards - 1 else rows - per * (shards - 1)
            cols = np.empty((n, attrs), dtype=np.int64)
            cols[:, 0] = rng.integers(0, sizes[0], size=n)
            for k in range(1, attrs):
                own = rng.integers(0, sizes[k], size=n)
                copy = rng.random(n) < 0.6
                cols[:, k] = np.where(copy, cols[:, k - 1] % sizes[k], own)
            words = np.array(["v%d" % v for v in range(4)])
            lines = [" ".join(r) for r in words[cols]]
            text = "\n".join(lines) + "\n"
            with open(os.path.join(out, "shards", "part-%03d.tab" % s), "w") as f:
                f.write(header)
                f.write(text)
            whole.write(text)


if __name__ == "__main__":
    main()
