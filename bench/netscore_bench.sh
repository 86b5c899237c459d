#!/usr/bin/env bash
# Times netscore on large synthetic tables and reports wall time and peak
# memory (GNU time).
#
#   bench/netscore_bench.sh BUILDDIR
#
# Cases:
#   complete   1,000,000 records x 20 attributes under their generating network
#   unknown    the same network, 1,000,000 records with 5 % unknown values
#   coverages  -s on a possibilistic network (the generating network read as
#              possibility degrees) over 100,000 records x 8 attributes with
#              5 % unknown values
# The tables come from the peers' generator (../shared/peers/gen.py, run with
# Debian's python3 and numpy; PEER_PYTHON overrides) and are kept in
# $NETSCORE_BENCH_WORK (default /tmp/netscore-bench) while the parameters stay
# the same. BENCH_ROWS and BENCH_SMALL_ROWS change the table sizes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: $0 BUILDDIR}" && pwd)
netscore=$build/netscore/netscore
gen=${NETSCORE_BENCH_GEN:-$here/../../shared/peers/gen.py}
PY=${PEER_PYTHON:-/usr/bin/python3}
GNU_TIME=${GNU_TIME:-/usr/bin/time}
ROWS=${BENCH_ROWS:-1000000}
SMALL=${BENCH_SMALL_ROWS:-100000}
W=${NETSCORE_BENCH_WORK:-${TMPDIR:-/tmp}/netscore-bench}
mkdir -p "$W"
[[ -x $netscore ]] || { echo "$0: $netscore not found" >&2; exit 1; }
[[ -f $gen ]] || { echo "$0: generator $gen not found" >&2; exit 1; }

# make PREFIX ARGS...: runs the generator unless its output is up to date.
make_table() {
  local prefix=$1; shift
  local args="-o $prefix $*"
  if [[ ! -f $prefix.tab || "$(cat "$prefix.args" 2>/dev/null)" != "$args" ]]; then
    # shellcheck disable=SC2086
    "$PY" "$gen" $args > /dev/null
    echo "$args" > "$prefix.args"
  fi
}

make_table "$W/complete" --seed 7 -n 20 --values 2-5 --max-parents 3 --rows "$ROWS"
make_table "$W/unknown" --seed 7 -n 20 --values 2-5 --max-parents 3 --rows "$ROWS" --unknown 0.05
make_table "$W/small" --seed 11 -n 8 --values 2-4 --max-parents 2 --rows "$SMALL" --unknown 0.05
# The possibilistic variant: the same tables read as possibility degrees.
sed -e 's/^probnet/possnet/' -e 's/\bprob(/poss(/' "$W/small.net" > "$W/small.pnet"

printf '%-10s %10s %10s %12s\n' case records "wall [s]" "peak [KiB]"
# run NAME RECORDS ARGS...: one timed run; the report goes to NAME.out.
run() {
  local name=$1 records=$2; shift 2
  "$GNU_TIME" -f '%e %M' -o "$W/$name.time" "$netscore" "$@" "$W/$name.out" 2> "$W/$name.err"
  read -r wall mem < <(tail -n 1 "$W/$name.time")
  printf '%-10s %10s %10s %12s\n' "$name" "$records" "$wall" "$mem"
}
run complete "$ROWS" "$W/complete.net" "$W/complete.tab"
run unknown "$ROWS" "$W/unknown.net" "$W/unknown.tab"
run coverages "$SMALL" -s "$W/small.pnet" "$W/small.tab"
