#!/usr/bin/env bash
# Times the questions to a network and the learning on alarm:
#   1,000 posterior queries of one attribute given five evidence values
#   (netconv query --queries), the posterior of one attribute for each of
#   1,000,000 sampled records (netconv query --table), and netlearn's hill
#   climbing (BIC) and PC (alpha 0.01) on 50,000 sampled records; each on all
#   cores and on one (taskset -c 0).
#   bench/query_bench.sh [build directory]   (default build-rel)
# Wall seconds and peak memory from /usr/bin/time -v.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-rel}
NETCONV=$BUILD/netconv/netconv
NETLEARN=$BUILD/netlearn/netlearn
ALARM=examples/bif/alarm.bif
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

"$NETCONV" -q sample --seed=5 "$ALARM" 1000000 "$WORK/alarm1m.tab"
"$NETCONV" -q sample --seed=5 "$ALARM" 50000 "$WORK/alarm50k.tab"
# 1,000 queries: a random attribute given five others at the values of one
# of the sampled records (so that the evidence is possible).
awk -v seed=1 '
    NR == 1 { count = split($0, names, " "); srand(seed); next }
    NR > 1001 { exit }
    {
        split($0, v, " ")
        for (i = 1; i <= count; i++) used[i] = 0
        t = int(rand() * count) + 1; used[t] = 1; line = names[t] " |"
        for (e = 0; e < 5; e++) {
            do { k = int(rand() * count) + 1 } while (used[k]); used[k] = 1
            line = line (e ? ", " : " ") names[k] "=" v[k]
        }
        print line
    }' "$WORK/alarm1m.tab" > "$WORK/q1000.txt"

printf '%-28s %10s %10s\n' run "wall s" "peak MiB"
bench() { # name, command...
    local name=$1; shift
    /usr/bin/time -v -o "$WORK/$name.time" "$@" > /dev/null 2> "$WORK/$name.err"
    local wall mem
    wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$WORK/$name.time" |
        awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
    mem=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$WORK/$name.time")
    printf '%-28s %10s %10d\n' "$name" "$wall" $((mem / 1024))
}
for cores in all one; do
    pin=()
    [ "$cores" = one ] && pin=(taskset -c 0)
    bench "queries-1000-$cores" "${pin[@]}" "$NETCONV" -q query --queries="$WORK/q1000.txt" "$ALARM"
    bench "table-1m-$cores" "${pin[@]}" "$NETCONV" -q query --table="$WORK/alarm1m.tab" "$ALARM" HYPOVOLEMIA
    bench "hc-50k-$cores" "${pin[@]}" "$NETLEARN" -q --auto "$WORK/alarm50k.tab" "$WORK/hc.bif"
    bench "pc-50k-$cores" "${pin[@]}" "$NETLEARN" -q -a pc --alpha=0.01 --auto "$WORK/alarm50k.tab" "$WORK/pc.bif"
done
