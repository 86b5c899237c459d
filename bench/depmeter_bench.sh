#!/usr/bin/env bash
# Times depmeter on a large synthetic table.
#   bench/depmeter_bench.sh [DEPMETER]     (default: build/depmeter/depmeter)
# The table has BENCH_ROWS records (default 1,000,000) over BENCH_ATTRS nominal
# attributes (default 20, 2 to 5 values each) sampled from a random Bayesian
# network with up to 3 parents per attribute, so that the attributes depend
# on each other. It is made once by bench/gentable.cpp (compiled into the work
# folder with g++) and reused while the parameters stay the same.
# Three runs, each timed with /usr/bin/time -v (wall time, peak memory):
#   c0       generated queries, pairs only        (-c0)
#   c1       generated queries, one condition     (-c1)
#   c2       generated queries, two conditions    (-c2; BENCH_C2=0 leaves it out)
#   q32      32 queries from a domain file (pairs under 0, 1 and 2 conditions)
# Work files go to $BENCH_WORK (default /tmp/depmeter-bench).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
depmeter=${1:-${DEPMETER:-$root/build/depmeter/depmeter}}
rows=${BENCH_ROWS:-1000000}
attrs=${BENCH_ATTRS:-20}
seed=${BENCH_SEED:-7}
work=${BENCH_WORK:-${TMPDIR:-/tmp}/depmeter-bench}
mkdir -p "$work"
base=$work/big

[ -x "$depmeter" ] || { echo "$0: $depmeter not found" >&2; exit 1; }
gen=$("$root/bench/gentable.sh" "$work")
genargs="gentable -o $base --seed $seed -n $attrs --values 2-5 --max-parents 3 --rows $rows"
if [[ ! -f $base.tab || "$(cat "$base.args" 2>/dev/null)" != "$genargs" ]]; then
    # shellcheck disable=SC2086
    "$gen" ${genargs#gentable }
    echo "$genargs" > "$base.args"
fi

# 32 queries over the generated domains: pairs of consecutive attributes
# unconditioned, under the next attribute, and under the next two.
names=($(sed -n 's/^ *dom(\([^)]*\)).*/\1/p' "$base.dom"))
n=${#names[@]}
{
    cat "$base.dom"
    for ((q = 0; q < 32; q++)); do
        i=$((q % n)); k=$((q % 3))
        a=${names[i]}; b=${names[(i + 1) % n]}
        c1=${names[(i + 2) % n]}; c2=${names[(i + 3) % n]}
        case $k in
            0) echo "CI($a, $b);" ;;
            1) echo "CI($a, $b | $c1);" ;;
            2) echo "CI($a, $b | $c1, $c2);" ;;
        esac
    done
} > "$work/q32.dom"

cat "$base.tab" > /dev/null # warm the file cache
printf '%d records x %d attributes, table %s\n' "$rows" "$attrs" "$(du -h "$base.tab" | cut -f1)"
printf '%-6s %10s %10s %8s\n' run "wall s" "peak MiB" lines
bench() { # name, depmeter arguments...
    local name=$1; shift
    /usr/bin/time -v -o "$work/$name.time" "$depmeter" "$@" "$work/$name.out" 2> "$work/$name.err"
    local wall mem
    wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/$name.time" |
        awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
    mem=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/$name.time")
    printf '%-6s %10.2f %10.0f %8d\n' "$name" "$wall" "$((mem / 1024))" "$(wc -l < "$work/$name.out")"
}
bench c0 -c0 "$base.dom" "$base.tab"
bench c1 -c1 "$base.dom" "$base.tab"
[[ ${BENCH_C2:-1} == 0 ]] || bench c2 -c2 "$base.dom" "$base.tab"
bench q32 "$work/q32.dom" "$base.tab"
echo "progress messages and results: $work/*.err, $work/*.out"
