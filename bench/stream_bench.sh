#!/usr/bin/env bash
# Counting while reading against reading and reducing the whole table.
#   bench/stream_bench.sh [DEPMETER]     (default: build-rel/depmeter/depmeter)
# The table has BENCH_ROWS records (default 20,000,000) over BENCH_ATTRS
# nominal attributes (default 20, 2 to 5 values each), made once by
# bench/gentable.cpp into $BENCH_WORK (default /tmp/stream-bench). Each run is
# timed with /usr/bin/time -v (wall time, processor time, peak memory); the
# streamed results are compared with those of the whole table's run:
#   whole-c0 / stream-c0    -c0 read and reduced / --stream
#   whole-c1 / stream-c1    -c1 read and reduced / --stream
#   stdin-c0                --stream -c0 with the table on the standard input
#   parts-c0                --partial on 4 slices, --merge, --from-partial
# With PAIRCOUNT=path, a one-pass pair counter (a program that takes the
# table's path and counts every pair of columns on all cores) is timed too.
# BENCH_HUGE=N (records) at the end streams N records generated on the fly
# through a named pipe into the standard input (never stored): -c0 only.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
depmeter=${1:-${DEPMETER:-$root/build-rel/depmeter/depmeter}}
rows=${BENCH_ROWS:-20000000}
attrs=${BENCH_ATTRS:-20}
seed=${BENCH_SEED:-7}
work=${BENCH_WORK:-${TMPDIR:-/tmp}/stream-bench}
mkdir -p "$work"
base=$work/t$rows

[ -x "$depmeter" ] || { echo "$0: $depmeter not found" >&2; exit 1; }
gen=$("$root/bench/gentable.sh" "$work")
genargs="--seed $seed -n $attrs --values 2-5 --max-parents 3"
if [[ ! -f $base.tab || "$(cat "$base.args" 2>/dev/null)" != "$genargs $rows" ]]; then
    # shellcheck disable=SC2086
    "$gen" -o "$base" $genargs --rows "$rows"
    echo "$genargs $rows" > "$base.args"
fi
cat "$base.tab" > /dev/null # warm the file cache
printf '%d records x %d attributes, table %s\n' "$rows" "$attrs" "$(du -h "$base.tab" | cut -f1)"
printf '%-10s %8s %8s %9s\n' run "wall s" "cpu s" "peak MiB"
timed() { # name, command...
    local name=$1; shift
    /usr/bin/time -v -o "$work/$name.time" "$@" > "$work/$name.stdout" 2> "$work/$name.err"
    local wall user sys mem
    wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/$name.time" |
        awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
    user=$(sed -n 's/.*User time (seconds): //p' "$work/$name.time")
    sys=$(sed -n 's/.*System time (seconds): //p' "$work/$name.time")
    mem=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/$name.time")
    printf '%-10s %8.2f %8.2f %9.0f\n' "$name" "$wall" "$(echo "$user + $sys" | bc)" "$((mem / 1024))"
}
same() { cmp -s "$work/$1.out" "$work/$2.out" || echo "  DIFFERENT: $1 and $2"; }
for c in c0 c1; do
    timed "whole-$c" "$depmeter" "-$c" "$base.dom" "$base.tab" "$work/whole-$c.out"
    timed "stream-$c" "$depmeter" --stream "-$c" "$base.dom" "$base.tab" "$work/stream-$c.out"
    same "whole-$c" "stream-$c"
done
timed stdin-c0 sh -c "exec '$depmeter' --stream -c0 '$base.dom' - '$work/stdin-c0.out' < '$base.tab'"
same whole-c0 stdin-c0
# Four slices, each with the header record.
head -1 "$base.tab" > "$work/head"
tail -n +2 "$base.tab" | split -n l/4 -d - "$work/slice."
parts=()
for s in "$work"/slice.0?; do
    cat "$work/head" "$s" > "$s.tab"
    "$depmeter" -q --partial -c0 "$base.dom" "$s.tab" "$s.part"
    parts+=("$s.part")
done
"$depmeter" -q --merge "${parts[@]}" "$work/all.part"
timed parts-c0 "$depmeter" --from-partial -c0 "$base.dom" "$work/all.part" "$work/parts-c0.out"
same whole-c0 parts-c0
rm -f "$work"/slice.0*
if [[ -n ${PAIRCOUNT:-} ]]; then
    timed pairs "$PAIRCOUNT" "$base.tab"
fi
if [[ -n ${BENCH_HUGE:-} ]]; then
    huge=$work/huge
    rm -f "$huge.tab" "$huge.dom" "$huge.net"
    mkfifo "$huge.tab"
    # shellcheck disable=SC2086
    "$gen" -o "$huge" $genargs --rows "$BENCH_HUGE" &
    while [[ ! -s $huge.net ]]; do sleep 0.2; done
    timed huge-c0 sh -c "exec '$depmeter' --stream -c0 '$huge.dom' - '$work/huge-c0.out' < '$huge.tab'"
    wait
    rm -f "$huge.tab"
fi
echo "progress messages and results: $work/*.err, $work/*.out"
