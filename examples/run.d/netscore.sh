#!/usr/bin/env bash
# Runs netscore on the example data set (the Titanic table).
#   examples/run.d/netscore.sh BUILDDIR    (BUILDDIR as given to cmake -B)
# Progress messages go to the standard error stream, reports to the standard
# output.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: $0 BUILDDIR}" && pwd)
[ -x "$build/netscore/netscore" ] || { echo "$0: $build/netscore/netscore not found" >&2; exit 1; }
export PATH="$build/netscore:$PATH"
cd "$here"

run() { # shows and runs one command line
    echo
    echo "\$ $*"
    "$@"
}

# The probabilistic network estimated from the table: log-likelihood sums.
run netscore netscore/titanic.net titanic.tab -
# The same from the cell counts, compared with a naive Bayes structure.
run netscore -n -c netscore/titanic_ref.net netscore/titanic.net titanic.wtab -
# The network with the table's counts in place of probabilities, with a
# Laplace correction of 0.5 added to every count (it is meant for counts:
# on probabilities netscore warns).
run netscore -L0.5 netscore/titanic_counts.net titanic.tab -
# The possibilistic network: sums of possibility degrees, then the differences
# to the data's one-point coverages.
run netscore netscore/titanic.pnet titanic.tab -
run netscore -s netscore/titanic.pnet titanic.tab -
