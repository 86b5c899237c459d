#!/usr/bin/env bash
# Builds the libFuzzer programs with clang++ and runs each for a bounded time.
#   fuzz/run.sh [seconds per target]   (default 60)
# Installs clang with apt-get when it is missing. The targets run side
# by side, each for the given time; the script exits non-zero on a finding
# (a crash, a sanitizer report, a leak, a timeout or an out-of-memory). The
# failing input is left in fuzz/findings/<target>/ and belongs, once mended,
# under tests/data/fuzz/<target>/ as a regression fixture.
# FUZZ_BUILD names the build directory (default build-fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET=${1:-60}
# libFuzzer takes 0 as "no limit": the run must always stop by itself.
if ! [ "$SECONDS_PER_TARGET" -ge 1 ] 2>/dev/null; then SECONDS_PER_TARGET=1; fi
OUT=${FUZZ_BUILD:-build-fuzz}
TARGETS=(table domfile netfile biffile)

if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
    sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y clang libclang-rt-dev
fi

# Build: the library sources once, in parallel, then one link per target.
mkdir -p "$OUT/obj"
FLAGS=(-std=c++20 -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=all
       -I.)
SOURCES=(modelkit/*.cpp netkit/*.cpp depmeter/results.cpp fuzz/targets.cpp)
compile() { # source, object
    clang++ "${FLAGS[@]}" -fsanitize=fuzzer-no-link -c "$1" -o "$2"
}
jobs=$(nproc 2>/dev/null || echo 2)
pids=()
OBJECTS=()
for src in "${SOURCES[@]}"; do
    obj="$OUT/obj/$(basename "${src%.cpp}").o"
    OBJECTS+=("$obj")
    compile "$src" "$obj" &
    pids+=($!)
    if [ "${#pids[@]}" -ge "$jobs" ]; then wait "${pids[0]}"; pids=("${pids[@]:1}"); fi
done
for pid in "${pids[@]}"; do wait "$pid"; done
for target in "${TARGETS[@]}"; do
    clang++ "${FLAGS[@]}" -fsanitize=fuzzer fuzz/fuzz_$target.cpp "${OBJECTS[@]}" -o "$OUT/fuzz_$target"
done

# Seed corpora, laid anew on every run beside the growing corpus: the test
# fixtures, the examples and every regression input.
seed() { # target, file patterns...
    local dir="$OUT/seeds_$1"; shift
    mkdir -p "$dir"
    for f in "$@"; do [ -f "$f" ] && cp "$f" "$dir/" 2>/dev/null || true; done
}
shopt -s nullglob globstar
rm -rf "$OUT"/seeds_*
seed table tests/data/**/*.tab tests/data/**/*.txt tests/data/**/*.hdr examples/**/*.tab
# The table target reads its first byte as the mode selector (and with bit
# 64 an option byte and a range byte): prefix the table seeds.
for f in "$OUT"/seeds_table/*; do
    for m in 00 01 03 04 05 06 07 80; do printf "\\x$m" | cat - "$f" > "$f.m$m"; done
    printf '\x40\x42\x06' | cat - "$f" > "$f.mw"   # header, weights, fixed values, range 0..
    printf '\xc0\x29\x0c' | cat - "$f" > "$f.mh"   # header record first, known only, no nulls
    rm "$f"
done
seed table tests/data/fuzz/table/*
seed domfile tests/data/**/*.dom examples/**/*.dom tests/data/fuzz/domfile/*
seed netfile tests/data/**/*.net tests/data/**/*.pnet examples/**/*.net examples/**/*.pnet \
    tests/data/fuzz/netfile/*
seed biffile tests/data/**/*.bif examples/**/*.bif tests/data/fuzz/biffile/*

status=0
pids=()
for target in "${TARGETS[@]}"; do
    mkdir -p "fuzz/findings/$target" "$OUT/corpus_$target"
    echo "fuzzing $target for ${SECONDS_PER_TARGET}s"
    ASAN_OPTIONS=detect_leaks=1 "$OUT/fuzz_$target" -max_total_time="$SECONDS_PER_TARGET" \
        -timeout=20 -rss_limit_mb=2048 -max_len=65536 -dict=fuzz/description.dict \
        -artifact_prefix="fuzz/findings/$target/" -print_final_stats=1 \
        "$OUT/corpus_$target" "$OUT/seeds_$target" >"$OUT/fuzz_$target.log" 2>&1 &
    pids+=($!)
done
for i in "${!TARGETS[@]}"; do
    target=${TARGETS[$i]}
    if wait "${pids[$i]}"; then
        echo "$target: $(grep -c . <(ls "$OUT/corpus_$target")) corpus inputs," \
             "$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$OUT/fuzz_$target.log" | grep -o '[0-9]*$') runs"
    else
        echo "finding in $target:"; tail -40 "$OUT/fuzz_$target.log"
        status=1
    fi
done
exit $status
