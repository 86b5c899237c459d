#!/usr/bin/env bash
# Times cluster/dask_run.py on a local Dask cluster with 1, 2 and 4 worker
# processes against one depmeter run on the concatenated table.
#   bench/cluster_bench.sh [BUILD]        (default: build-rel, see ./build.sh bench)
# The data: BENCH_ROWS records (default 20,000,000) over BENCH_ATTRS nominal
# attributes (default 20) in BENCH_SHARDS shards (default 20), made by
# bench/gen_shards.py in $BENCH_WORK (default /tmp/cluster-bench) and reused
# while the parameters stay the same. The job is BENCH_JOB (default "-c0":
# all pairs).
# For every run: wall time, the peak memory of the largest program process
# (a shard's count run, or the run on the summed counts) and of each Dask
# worker process, and whether OUTFILE equals the single run's result.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-rel}
depmeter=$build/depmeter/depmeter
py=/usr/bin/python3
rows=${BENCH_ROWS:-20000000}
attrs=${BENCH_ATTRS:-20}
shards=${BENCH_SHARDS:-20}
job=${BENCH_JOB:--c0}
work=${BENCH_WORK:-${TMPDIR:-/tmp}/cluster-bench}
[ -x "$depmeter" ] || { echo "$0: $depmeter not found (./build.sh bench)" >&2; exit 1; }
mkdir -p "$work"
args="$rows $attrs $shards"
if [[ ! -f $work/whole.tab || "$(cat "$work/args" 2>/dev/null)" != "$args" ]]; then
    rm -rf "$work/shards" "$work/whole.tab"
    "$py" "$root/bench/gen_shards.py" "$work" $args
    echo "$args" > "$work/args"
fi

# PROGRAM for the script: a wrapper named depmeter that logs each run's
# peak memory (KiB) and wall time.
mkdir -p "$work/bin"
cat > "$work/bin/depmeter" <<WRAP
#!/bin/sh
exec /usr/bin/time -a -o "$work/runs.log" -f "%M %e" "$depmeter" "\$@"
WRAP
chmod +x "$work/bin/depmeter"

# Peak resident memory of each process under a process id, sampled twice a
# second until it ends: "PID NAME PEAK_KIB" lines.
sampler() {
    "$py" - "$1" <<'PY'
import sys, time, psutil
root = psutil.Process(int(sys.argv[1]))
peak = {}
while root.is_running() and root.status() != psutil.STATUS_ZOMBIE:
    try:
        procs = [root] + root.children(recursive=True)
    except psutil.Error:
        break
    for p in procs:
        try:
            cmd = " ".join(p.cmdline())
            name = p.name()
            if p.pid == root.pid:
                name = "script"
            elif name.startswith("python") and "resource_tracker" not in cmd:
                name = "worker"
            peak[p.pid] = (name, max(peak.get(p.pid, (name, 0))[1], p.memory_info().rss // 1024))
        except psutil.Error:
            pass
    time.sleep(0.5)
for pid, (name, kib) in sorted(peak.items()):
    print(pid, name, kib)
PY
}

echo "table: $rows records, $attrs attributes, $shards shards; job: depmeter $job"
/usr/bin/time -o "$work/single.time" -f "%e %M" "$depmeter" $job "$work/bench.dom" "$work/whole.tab" \
    "$work/single.out" 2>/dev/null
read -r t m < "$work/single.time"
echo "one run:    ${t} s, peak ${m} KiB"
for n in 1 2 4; do
    : > "$work/runs.log"
    start=$(date +%s.%N)
    "$py" "$root/cluster/dask_run.py" --workers=$n "$work/bin/depmeter" $job "$work/bench.dom" \
        "$work/shards" "$work/cluster.out" &
    pid=$!
    sampler $pid > "$work/mem.log" &
    spid=$!
    wait $pid
    end=$(date +%s.%N)
    wait $spid || true
    same=$(cmp -s "$work/single.out" "$work/cluster.out" && echo identical || echo DIFFERENT)
    prog=$(awk '$1+0 > m { m = $1 } END { print m }' "$work/runs.log")
    final=$(tail -1 "$work/runs.log" | awk '{ print $1 }')
    workers=$(awk '$2 == "worker" { printf "%s%d", sep, $3; sep = " " }' "$work/mem.log")
    script=$(awk '$2 == "script" { print $3 }' "$work/mem.log")
    printf '%d worker(s): %.1f s, result %s; peak KiB: program %s (final run %s), workers %s, script %s\n' \
        $n "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" "$same" "$prog" "$final" "$workers" "$script"
done
