#!/usr/bin/env bash
# Runs the programs on the example data sets.
#   examples/run.sh BUILDDIR      (BUILDDIR as given to cmake -B, e.g. build)
# Progress messages go to the standard error stream, results to the standard
# output. Further pieces examples/run.d/*.sh are run after the depmeter part
# with the same argument.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: $0 BUILDDIR}" && pwd)
export PATH="$build/depmeter:$build/netscore:$PATH"
cd "$here"

run() { # shows and runs one command line
    echo
    echo "\$ $*"
    "$@"
}

# --- depmeter --------------------------------------------------------------
if [ -x "$build/depmeter/depmeter" ]; then
    # Queries from a domain file: information gain in bits.
    run depmeter titanic.q.dom titanic.tab -
    # The same table as cell counts with a weight column.
    run depmeter -n titanic.q.dom titanic.wtab -
    # Generated queries: every pair, unconditioned and under one condition,
    # rated by chi^2 / N.
    run depmeter -e chi2 -c1 titanic.dom titanic.tab -
    # Simpson's paradox: admission depends on gender overall, but hardly
    # within the departments (normalized chi^2).
    run depmeter -e chi2nrm -n ucbadmit.q.dom ucbadmit.wtab -
    # Possibilistic mode: specificity gain of every pair.
    run depmeter -m haireye.dom haireye.tab -
else
    echo "$0: $build/depmeter/depmeter not found" >&2
    exit 1
fi

# --- netscore --------------------------------------------------------------
# (netscore runs go into examples/run.d/netscore.sh)

# --- further pieces ----------------------------------------------------------
for piece in "$here"/run.d/*.sh; do
    [ -e "$piece" ] || continue
    bash "$piece" "$build"
done
