#!/usr/bin/env bash
# Runs netconv on the BIF networks of examples/bif/: samples a table from
# asia, fits asia's structure and a guessed one to it, evaluates and
# compares them with netscore. It runs in a temporary directory (with a link
# bif to examples/bif), where the tables and networks it writes stay.
#   examples/run.d/netconv.sh BUILDDIR    (BUILDDIR as given to cmake -B)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: $0 BUILDDIR}" && pwd)
[ -x "$build/netconv/netconv" ] || { echo "$0: $build/netconv/netconv not found" >&2; exit 1; }
export PATH="$build/netconv:$build/netscore:$PATH"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
ln -s "$here/bif" bif

run() { # shows and runs one command line
    echo
    echo "\$ $*"
    "$@"
}

# 10,000 records drawn from asia, the asia structure and a guessed one
# fitted to them, both evaluated; the guess compared with asia.
run netconv sample --seed=1 bif/asia.bif 10000 asia.tab
run netconv fit bif/asia.bif asia.tab asia_fit.bif
run netconv fit bif/asia_guess.net asia.tab guess.bif
run netscore asia_fit.bif asia.tab -
run netscore -c bif/asia.bif guess.bif asia.tab -
# The comparison as a Graphviz graph (its first lines).
run netconv draw -c bif/asia.bif guess.bif guess.dot
head -12 guess.dot
