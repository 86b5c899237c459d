#!/usr/bin/env bash
# The structures netlearn learns, against the networks the records were
# sampled from, and its speed:
#   quality: alarm, child and insurance, 500, 5,000 and 50,000 records
#   (netconv sample, seed 5 for every size), every algorithm and score: wall
#   seconds, edges, the BIC of the learned network on the records (netscore
#   --format=json) next to that of the true structure fitted to the same
#   records, and the structural Hamming distance of the two equivalence
#   classes (netscore -c, "shd");
#   speed: alarm on 50,000 records (hc with BIC, pc at alpha 0.01) and a
#   generated network of 200 attributes of 2 to 5 values and up to 3 parents
#   on 100,000 records (bench/gentable.cpp, seed 7; hc with BIC), on all cores
#   and on one (taskset -c 0), wall seconds and peak memory from
#   /usr/bin/time -v.
#   bench/learn_bench.sh [build directory]   (default build-rel)
# LEARN_BENCH=quality or speed runs one part; LEARN_SIZES (default
# "500 5000 50000") and LEARN_NETS (default "alarm child insurance") narrow
# the quality part; BENCH_WORK keeps the records (default: a fresh folder).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-rel}
NETCONV=$BUILD/netconv/netconv
NETSCORE=$BUILD/netscore/netscore
NETLEARN=$BUILD/netlearn/netlearn
PART=${LEARN_BENCH:-all}
SIZES=${LEARN_SIZES:-500 5000 50000}
NETS=${LEARN_NETS:-alarm child insurance}
if [ -n "${BENCH_WORK:-}" ]; then
    WORK=$BENCH_WORK
    mkdir -p "$WORK"
else
    WORK=$(mktemp -d)
    trap 'rm -rf "$WORK"' EXIT
fi

bif_of() { # the repository's file of a network
    local f
    for f in examples/bif/$1.bif tests/data/bif/$1.bif; do
        [ -f "$f" ] && { echo "$f"; return; }
    done
    echo "no BIF file of $1" >&2
    exit 1
}

# The attributes of a BIF network in an order of its edges (parents first),
# separated by commas: k2's true order.
topological_order() {
    awk '
        /^[ \t]*probability[ \t]*\(/ {
            line = $0
            sub(/^[^(]*\(/, "", line); sub(/\).*$/, "", line)
            split(line, side, "|")
            child = side[1]; gsub(/[ \t]/, "", child)
            names[++count] = child
            parents[child] = side[2]; gsub(/[ \t]/, "", parents[child])
        }
        END {
            left = count
            while (left > 0) {
                for (i = 1; i <= count; i++) {
                    c = names[i]
                    if (done[c]) continue
                    k = split(parents[c], ps, ",")
                    ready = 1
                    for (j = 1; j <= k; j++) if (ps[j] != "" && !done[ps[j]]) ready = 0
                    if (!ready) continue
                    done[c] = 1; left--
                    out = out (out == "" ? "" : ",") c
                }
            }
            print out
        }' "$1"
}

json_field() { # name, JSON record on standard input
    sed -n "s/.*\"$1\":\([^,}]*\).*/\1/p"
}

quality() {
    printf '%-10s %7s %-34s %7s %6s %16s %16s %5s\n' network records run "wall s" edges "BIC" "true BIC" shd
    local net size truth dom tab fitted truth_bic order
    for net in $NETS; do
        truth=$(bif_of "$net")
        dom=$WORK/$net.dom
        "$NETCONV" -q convert "$truth" "$WORK/$net.net"
        grep '^dom(' "$WORK/$net.net" > "$dom"
        order=$(topological_order "$truth")
        for size in $SIZES; do
            tab=$WORK/$net$size.tab
            [ -f "$tab" ] || "$NETCONV" -q sample --seed=5 "$truth" "$size" "$tab"
            fitted=$WORK/$net$size-true.bif
            "$NETCONV" -q fit "$truth" "$tab" "$fitted"
            truth_bic=$("$NETSCORE" -q --format=json "$fitted" "$tab" - | json_field bic)
            local runs=(
                "hc bic|"
                "hc bic tabu 50|--tabu=50"
                "hc bic tabu 50 restarts 10|--tabu=50 --restarts=10"
                "hc aic tabu 50 restarts 10|--score=aic --tabu=50 --restarts=10"
                "hc bdeu tabu 50 restarts 10|--score=bdeu --tabu=50 --restarts=10"
                "hc k2 tabu 50 restarts 10|--score=k2 --tabu=50 --restarts=10"
                "hc loglik max-parents 2|--score=loglik --max-parents=2"
                "k2 bic, true order|-a k2 --order=$order"
                "k2 bdeu, true order|-a k2 --score=bdeu --order=$order"
                "k2 k2, true order|-a k2 --score=k2 --order=$order"
                "chowliu infgain|-a chowliu"
                "pc alpha 0.01|-a pc --alpha=0.01"
                "pc alpha 0.05|-a pc"
                "hybrid bic alpha 0.01|-a hybrid --alpha=0.01"
                "hybrid bic alpha 0.01 tabu 50 r. 10|-a hybrid --alpha=0.01 --tabu=50 --restarts=10"
            )
            local run name opts out start end edges bic shd
            for run in "${runs[@]}"; do
                name=${run%%|*}
                read -r -a opts <<< "${run#*|}"
                out=$WORK/learned.bif
                start=$(date +%s.%N)
                if ! "$NETLEARN" -q "${opts[@]}" "$dom" "$tab" "$out" 2> "$WORK/err"; then
                    printf '%-10s %7s %-34s %s\n' "$net" "$size" "$name" "$(tail -1 "$WORK/err")"
                    continue
                fi
                end=$(date +%s.%N)
                edges=$(sed -n 's/^probability *( *[^|)]*|\([^)]*\)).*/\1/p' "$out" | tr ',' '\n' | grep -c . || true)
                bic=$("$NETSCORE" -q --format=json "$out" "$tab" - | json_field bic)
                shd=$("$NETSCORE" -q --format=json -c "$out" "$fitted" "$tab" - | json_field shd)
                printf '%-10s %7s %-34s %7.2f %6s %16.1f %16.1f %5s\n' "$net" "$size" "$name" \
                    "$(echo "$end - $start" | bc)" "$edges" "$bic" "$truth_bic" "$shd"
            done
        done
    done
}

speed() {
    local gen=$("$PWD/bench/gentable.sh" "$WORK")
    [ -f "$WORK/alarm50000.tab" ] || "$NETCONV" -q sample --seed=5 examples/bif/alarm.bif 50000 "$WORK/alarm50000.tab"
    [ -f "$WORK/g200.tab" ] ||
        "$gen" -o "$WORK/g200" --seed 7 -n 200 --values 2-5 --max-parents 3 --rows 100000 > /dev/null 2>&1
    printf '%-28s %10s %10s %10s\n' run "wall s" "cpu s" "peak MiB"
    bench() { # name, command...
        local name=$1; shift
        /usr/bin/time -v -o "$WORK/$name.time" "$@" > /dev/null 2> "$WORK/$name.err"
        local wall cpu mem
        wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$WORK/$name.time" |
            awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
        cpu=$(awk -F': ' '/User time|System time/ { s += $2 } END { printf "%.2f", s }' "$WORK/$name.time")
        mem=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$WORK/$name.time")
        printf '%-28s %10s %10s %10d\n' "$name" "$wall" "$cpu" $((mem / 1024))
    }
    local cores pin
    for cores in all one; do
        pin=()
        [ "$cores" = one ] && pin=(taskset -c 0)
        bench "hc-alarm-50k-$cores" "${pin[@]}" "$NETLEARN" -q --auto "$WORK/alarm50000.tab" "$WORK/hc.bif"
        bench "hc-restarts-alarm-50k-$cores" "${pin[@]}" "$NETLEARN" -q --tabu=50 --restarts=10 --auto \
            "$WORK/alarm50000.tab" "$WORK/hc.bif"
        bench "pc-alarm-50k-$cores" "${pin[@]}" "$NETLEARN" -q -a pc --alpha=0.01 --auto "$WORK/alarm50000.tab" \
            "$WORK/pc.bif"
        bench "hc-gen200-100k-$cores" "${pin[@]}" "$NETLEARN" -q "$WORK/g200.dom" "$WORK/g200.tab" "$WORK/g200.net"
    done
}

[ "$PART" = speed ] || quality
[ "$PART" = quality ] || speed
