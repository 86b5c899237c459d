#!/usr/bin/env bash
# Times cluster/dask_run.py on a local Dask cluster of 1, 4 and 8 worker
# processes, each job pinned to as many cores as it has workers (taskset -c 0,
# 0-3, 0-7: one core per emulated machine), against single depmeter runs on
# the concatenated table.
#   bench/cluster_bench.sh [BUILD]        (default: build-rel, see ./build.sh bench)
# The data: BENCH_ROWS records (default 20,000,000) over BENCH_ATTRS nominal
# attributes (default 20) in BENCH_SHARDS shards (default 20), made by
# bench/gen_shards.py in $BENCH_WORK (default /tmp/cluster-bench) and reused
# while the parameters stay the same; the larger table is the same shards
# taken BENCH_TIMES times (default 10: 200,000,000 records), as links, so it
# takes no room. The job is BENCH_JOB (default "-c0": all pairs).
# Each configuration runs on a cluster started beforehand (a scheduler and
# N single-threaded worker processes pinned with the script to the same
# cores, as machines waiting for jobs: the time is the job's), and once
# more with the script's own local cluster (--workers=N), whose start and
# stop the time includes.
# For every cluster run: wall time, the peak memory of the client (the
# script's process, which holds its local cluster's scheduler too, and the
# program's final run), the largest peak of a program run on a worker, the
# route's steps, and whether OUTFILE equals the single streamed run's result.
# Then the ratios the cluster route aims at, from this one run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-rel}
depmeter=$build/depmeter/depmeter
py=/usr/bin/python3
rows=${BENCH_ROWS:-20000000}
attrs=${BENCH_ATTRS:-20}
shards=${BENCH_SHARDS:-20}
times=${BENCH_TIMES:-10}
job=${BENCH_JOB:--c0}
work=${BENCH_WORK:-${TMPDIR:-/tmp}/cluster-bench}
[ -x "$depmeter" ] || { echo "$0: $depmeter not found (./build.sh bench)" >&2; exit 1; }
command -v taskset >/dev/null || { echo "$0: taskset not found (util-linux)" >&2; exit 1; }
mkdir -p "$work"
args="$rows $attrs $shards"
if [[ ! -f $work/whole.tab || "$(cat "$work/args" 2>/dev/null)" != "$args" ]]; then
    rm -rf "$work/shards" "$work/whole.tab" "$work/big"
    "$py" "$root/bench/gen_shards.py" "$work" $args
    echo "$args" > "$work/args"
fi
# the larger table: every shard taken $times times, in the shards' order
if [[ "$(cat "$work/big/.times" 2>/dev/null)" != "$times" ]]; then
    rm -rf "$work/big"
    mkdir -p "$work/big"
    for ((r = 0; r < times; r++)); do
        for f in "$work"/shards/*; do
            ln -s "$f" "$work/big/$(printf '%02d' $r)-$(basename "$f")"
        done
    done
    echo "$times" > "$work/big/.times"
fi

# PROGRAM for the script: a wrapper named depmeter that logs each run's
# peak memory (KiB), wall time and first word (the route's step).
mkdir -p "$work/bin"
cat > "$work/bin/depmeter" <<WRAP
#!/bin/sh
exec /usr/bin/time -a -o "$work/runs.log" -f "%M %e \$1" "$depmeter" "\$@"
WRAP
chmod +x "$work/bin/depmeter"

# Peak resident memory (KiB) of one process, sampled five times a second
# until it ends.
sampler() {
    "$py" - "$1" <<'PY'
import sys, time, psutil
p = psutil.Process(int(sys.argv[1]))
peak = 0
while True:
    try:
        if p.status() == psutil.STATUS_ZOMBIE:
            break
        peak = max(peak, p.memory_info().rss // 1024)
    except psutil.Error:
        break
    time.sleep(0.2)
print(peak)
PY
}

mib() { awk -v k="$1" 'BEGIN { printf "%.0f MiB", k / 1024 }'; }

single() { # label, taskset cpus or "", program options...
    local label=$1 cpus=$2; shift 2
    local pin=()
    [ -n "$cpus" ] && pin=(taskset -c "$cpus")
    "${pin[@]}" /usr/bin/time -o "$work/single.time" -f "%e %M" "$depmeter" "$@" 2>/dev/null
    read -r t m < "$work/single.time"
    printf '%-34s %7.2f s   peak %s\n' "$label" "$t" "$(mib "$m")"
    single_wall=$t
}

# A running cluster pinned to cpus: a scheduler and N worker processes of
# one thread each, as machines that wait for jobs; stopped by stop_cluster.
cluster_pids=()
start_cluster() { # cpus, workers
    rm -f "$work/scheduler.json"
    taskset -c "$1" "$py" -m distributed.cli.dask_scheduler --host 127.0.0.1 --port 0 --no-dashboard \
        --scheduler-file "$work/scheduler.json" >"$work/scheduler.log" 2>&1 &
    cluster_pids+=($!)
    for _ in $(seq 300); do [ -s "$work/scheduler.json" ] && break; sleep 0.1; done
    address=$("$py" -c 'import json, sys; print(json.load(open(sys.argv[1]))["address"])' "$work/scheduler.json")
    taskset -c "$1" "$py" -m distributed.cli.dask_worker "$address" --nworkers "$2" --nthreads 1 \
        --no-dashboard --local-directory "$work/worker-space" >"$work/workers.log" 2>&1 &
    cluster_pids+=($!)
    "$py" -c 'import sys; from distributed import Client
with Client(sys.argv[1], timeout=60) as c: c.wait_for_workers(int(sys.argv[2]), timeout=120)' "$address" "$2"
}
stop_cluster() {
    local pid
    for pid in "${cluster_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${cluster_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    cluster_pids=()
}
trap stop_cluster EXIT

declare -A wall client
cluster() { # label, cpus, workers, shard directory, reference or "", own (a local cluster of its own) or ""
    local label=$1 cpus=$2 n=$3 dir=$4 ref=$5 own=$6
    local where=(--workers="$n")
    if [ -z "$own" ]; then
        start_cluster "$cpus" "$n"
        where=(--scheduler="$address")
    fi
    : > "$work/runs.log"
    local start end pid spid same=""
    start=$(date +%s.%N)
    taskset -c "$cpus" "$py" "$root/cluster/dask_run.py" "${where[@]}" "$work/bin/depmeter" $job \
        "$work/bench.dom" "$dir" "$work/cluster.out" &
    pid=$!
    sampler $pid > "$work/mem.log" &
    spid=$!
    wait $pid
    end=$(date +%s.%N)
    wait $spid || true
    if [ -n "$ref" ]; then
        same=$(cmp -s "$ref" "$work/cluster.out" && echo ", identical" || echo ", DIFFERENT")
    fi
    local script final tasks steps
    script=$(cat "$work/mem.log")
    final=$(awk '$3 == "--from-partial" || $3 == "-n" { print $1 }' "$work/runs.log" | tail -1)
    tasks=$(awk '$3 == "--partial" || $3 == "--merge" || $3 == "-N" { if ($1 > m) m = $1 } END { print m + 0 }' \
        "$work/runs.log")
    steps=$(awk '$3 != "--version" && $3 != "--option-table" { n[$3]++ }
        END { for (s in n) { printf "%s%s x%d", sep, s, n[s]; sep = ", " } }' "$work/runs.log")
    # the programs' time on the workers, and that share per worker: the
    # wall time beyond it is the glue's and the cluster's
    steps="$steps; $(awk -v n="$n" '$3 == "--partial" || $3 == "--merge" || $3 == "-N" { t += $2 }
        END { printf "tasks %.2f s, %.2f s a worker", t, t / n }' "$work/runs.log")"
    [ -z "$own" ] && stop_cluster
    wall[$label]=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')
    client[$label]=$(( script > ${final:-0} ? script : ${final:-0} ))
    printf '%-34s %7.2f s   client: script %s, final run %s; largest task %s; %s%s\n' \
        "$label" "${wall[$label]}" "$(mib "$script")" "$(mib "${final:-0}")" "$(mib "$tasks")" "$steps" "$same"
}

echo "table: $rows records, $attrs attributes, $shards shards; job: depmeter $job; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
single "one run, all cores" "" $job "$work/bench.dom" "$work/whole.tab" "$work/single.out"
if "$depmeter" --help 2>&1 | grep -q -- '^--stream'; then
    single "one run, all cores, --stream" "" --stream $job "$work/bench.dom" "$work/whole.tab" "$work/stream.out"
else
    cp "$work/single.out" "$work/stream.out"
fi
single "one run, one core (taskset -c 0)" 0 $job "$work/bench.dom" "$work/whole.tab" "$work/single1.out"
local1=$single_wall
cmp -s "$work/stream.out" "$work/single.out" || echo "note: the streamed result differs from the default run's"
echo "on a running cluster (scheduler, workers and the script pinned together):"
cluster "1 worker (taskset -c 0)" 0 1 "$work/shards" "$work/stream.out" ""
cluster "4 workers (taskset -c 0-3)" 0-3 4 "$work/shards" "$work/stream.out" ""
cluster "8 workers (taskset -c 0-7)" 0-7 8 "$work/shards" "$work/stream.out" ""
big=$((rows * times))
cluster "8 workers, $big records" 0-7 8 "$work/big" "" ""
echo "with a local cluster of its own (--workers=N: its start and stop included):"
cluster "own 1 worker (taskset -c 0)" 0 1 "$work/shards" "$work/stream.out" own
cluster "own 4 workers (taskset -c 0-3)" 0-3 4 "$work/shards" "$work/stream.out" own
cluster "own 8 workers (taskset -c 0-7)" 0-7 8 "$work/shards" "$work/stream.out" own

w1=${wall["1 worker (taskset -c 0)"]}
w4=${wall["4 workers (taskset -c 0-3)"]}
w8=${wall["8 workers (taskset -c 0-7)"]}
c20=${client["8 workers (taskset -c 0-7)"]}
c200=${client["8 workers, $big records"]}
o1=${wall["own 1 worker (taskset -c 0)"]}
o4=${wall["own 4 workers (taskset -c 0-3)"]}
o8=${wall["own 8 workers (taskset -c 0-7)"]}
awk -v w1="$w1" -v w4="$w4" -v w8="$w8" -v o1="$o1" -v o4="$o4" -v o8="$o8" -v l1="$local1" \
    -v c20="$c20" -v c200="$c200" -v big="$big" -v rows="$rows" 'BEGIN {
    printf "running cluster: 4 workers against 1: %.2f x faster (target >= 3.2)\n", w1 / w4
    printf "running cluster: 8 workers against 1: %.2f x faster (target >= 5.5)\n", w1 / w8
    printf "running cluster: 4 workers against one run on one core: %.2f x faster (target > 1)\n", l1 / w4
    printf "own cluster: 4 workers against 1: %.2f x, 8 against 1: %.2f x, 4 against one run on one core: %.2f x\n", \
        o1 / o4, o1 / o8, l1 / o4
    printf "client peak, %d records against %d: %.2f (target within 1 +- 0.2)\n", big, rows, c200 / c20
}'
