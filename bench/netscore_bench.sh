#!/usr/bin/env bash
# Times netscore on large synthetic tables and reports wall time, processor
# time and peak memory (GNU time).
#
#   bench/netscore_bench.sh BUILDDIR
#
# Cases:
#   complete    1,000,000 records x 20 attributes under their generating network
#   unknown     the same network, 1,000,000 records with 5 % unknown values
#   wide0       3,000 records of a network of 186 attributes with 2 to 21
#               values, no unknown values
#   wide3       the same records with 3 % unknown values (elimination)
#   coverages   -s on a possibilistic network (the generating network read as
#               possibility degrees) over 100,000 records x 8 attributes with
#               5 % unknown values
#   coverages1m the same on 1,000,000 records
#   large       with BENCH_LARGE=N (records, such as 20000000): N records x 20
#               attributes under their generating network, made by
#               bench/gentable.cpp (compiled with g++), read from the file
#   large-stdin the same table on the standard input, through a pipe
#   large-parts the same table as 4 slices, each evaluated into a partial
#               file (--partial, one after the other), added up (--merge)
#               and reported (--from-partial); the time of all the steps,
#               the peak of the largest, and whether the report is the one
#               of the whole table
# The networks and tables come from bench/netscore_gen.py (Python 3, standard
# library only) and are kept in $NETSCORE_BENCH_WORK (default
# /tmp/netscore-bench) while the parameters stay the same. BENCH_ROWS and
# BENCH_SMALL_ROWS change the table sizes; BENCH_SKIP lists cases to leave out.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: $0 BUILDDIR}" && pwd)
netscore=$build/netscore/netscore
gen=$here/netscore_gen.py
PY=${PYTHON:-python3}
GNU_TIME=${GNU_TIME:-/usr/bin/time}
ROWS=${BENCH_ROWS:-1000000}
SMALL=${BENCH_SMALL_ROWS:-100000}
SKIP=" ${BENCH_SKIP:-} "
W=${NETSCORE_BENCH_WORK:-${TMPDIR:-/tmp}/netscore-bench}
mkdir -p "$W"
[[ -x $netscore ]] || { echo "$0: $netscore not found" >&2; exit 1; }

# make_table PREFIX ARGS...: runs the generator unless its output is up to date.
make_table() {
  local prefix=$1; shift
  local args="-o $prefix $*"
  if [[ ! -f $prefix.tab || "$(cat "$prefix.args" 2>/dev/null)" != "$args" ]]; then
    # shellcheck disable=SC2086
    "$PY" "$gen" $args
    echo "$args" > "$prefix.args"
  fi
}
# possnet PREFIX: the network of PREFIX.net read as possibility degrees.
possnet() { sed -e 's/^probnet/possnet/' -e 's/\bprob(/poss(/' "$1.net" > "$1.pnet"; }

wanted() { [[ $SKIP != *" $1 "* ]]; }

printf '%-12s %10s %10s %10s %12s\n' case records "wall [s]" "cpu [s]" "peak [KiB]"
# run NAME RECORDS ARGS...: one timed run; the report goes to NAME.out.
run() {
  local name=$1 records=$2; shift 2
  "$GNU_TIME" -f '%e %U %S %M' -o "$W/$name.time" "$netscore" "$@" "$W/$name.out" 2> "$W/$name.err"
  read -r wall user sys mem < <(tail -n 1 "$W/$name.time")
  printf '%-12s %10s %10s %10s %12s\n' "$name" "$records" "$wall" "$(awk "BEGIN { print $user + $sys }")" "$mem"
}

if wanted complete || wanted unknown; then
  make_table "$W/complete" --seed 7 -n 20 --values 2-5 --max-parents 3 --rows "$ROWS"
  make_table "$W/unknown" --seed 7 -n 20 --values 2-5 --max-parents 3 --rows "$ROWS" --unknown 0.05
  wanted complete && run complete "$ROWS" "$W/complete.net" "$W/complete.tab"
  wanted unknown && run unknown "$ROWS" "$W/unknown.net" "$W/unknown.tab"
fi
if wanted wide0 || wanted wide3; then
  wide="--seed 5 -n 186 --values 2-21 --max-parents 3 --max-configs 2000 --rows 3000"
  # shellcheck disable=SC2086
  make_table "$W/wide0" $wide
  # shellcheck disable=SC2086
  make_table "$W/wide3" $wide --unknown 0.03
  wanted wide0 && run wide0 3000 "$W/wide0.net" "$W/wide0.tab"
  wanted wide3 && run wide3 3000 "$W/wide0.net" "$W/wide3.tab"
fi
if wanted coverages || wanted coverages1m; then
  make_table "$W/small" --seed 11 -n 8 --values 2-4 --max-parents 2 --rows "$SMALL" --unknown 0.05
  possnet "$W/small"
  wanted coverages && run coverages "$SMALL" -s "$W/small.pnet" "$W/small.tab"
  if wanted coverages1m; then
    make_table "$W/small1m" --seed 11 -n 8 --values 2-4 --max-parents 2 --rows "$ROWS" --unknown 0.05
    possnet "$W/small1m"
    run coverages1m "$ROWS" -s "$W/small1m.pnet" "$W/small1m.tab"
  fi
fi
if [[ -n ${BENCH_LARGE:-} ]]; then
  big=$W/large$BENCH_LARGE
  if [[ ! -f $big.tab ]]; then
    "$(bash "$here/gentable.sh" "$W")" -o "$big" --seed 7 -n 20 --values 2-5 --max-parents 3 --rows "$BENCH_LARGE" > /dev/null
  fi
  wanted large && run large "$BENCH_LARGE" -q "$big.net" "$big.tab"
  if wanted large-stdin; then
    cat "$big.tab" | "$GNU_TIME" -f '%e %U %S %M' -o "$W/large-stdin.time" "$netscore" -q "$big.net" '' "$W/large-stdin.out"
    read -r wall user sys mem < <(tail -n 1 "$W/large-stdin.time")
    printf '%-12s %10s %10s %10s %12s\n' large-stdin "$BENCH_LARGE" "$wall" "$(awk "BEGIN { print $user + $sys }")" "$mem"
  fi
  if wanted large-parts; then
    # four slices, each with the header record
    lines=$(( (BENCH_LARGE + 3) / 4 ))
    rm -f "$W"/slice.*
    tail -n +2 "$big.tab" | split -l "$lines" - "$W/slice."
    start=$(date +%s.%N)
    peak=0 cpu=0
    step() {
      "$GNU_TIME" -f '%U %S %M' -o "$W/step.time" "$netscore" -q "$@"
      read -r u s m < <(tail -n 1 "$W/step.time")
      cpu=$(awk "BEGIN { print $cpu + $u + $s }")
      (( m > peak )) && peak=$m
      return 0
    }
    parts=()
    for f in "$W"/slice.??; do
      head -n 1 "$big.tab" > "$f.tab" && cat "$f" >> "$f.tab" && rm "$f"
      step --partial --table-name=large "$big.net" "$f.tab" "$f.part"
      parts+=("$f.part")
    done
    step --merge "${parts[@]}" "$W/large.part"
    step --from-partial "$big.net" "$W/large.part" "$W/large-parts.out"
    wall=$(awk "BEGIN { print $(date +%s.%N) - $start }")
    printf '%-12s %10s %10.2f %10s %12s\n' large-parts "$BENCH_LARGE" "$wall" "$cpu" "$peak"
    "$netscore" -q --table-name=large "$big.net" "$big.tab" "$W/large-whole.out"
    if cmp -s "$W/large-whole.out" "$W/large-parts.out"; then echo "large-parts: the report of the whole table"
    else echo "large-parts: the reports differ"; fi
    rm -f "$W"/slice.*
  fi
fi
