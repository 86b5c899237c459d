#!/usr/bin/env bash
# Builds the libFuzzer programs with clang++ and runs each for a bounded time.
#   fuzz/run.sh [seconds per target]   (default 60)
# Installs clang with apt-get when it is missing. Exits non-zero on a finding;
# the failing input is left in fuzz/findings/<target>/ and belongs, once
# mended, under tests/data/fuzz/<target>/ as a regression fixture.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET=${1:-60}
OUT=${FUZZ_BUILD:-build-fuzz}

if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
    sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y clang libclang-rt-dev
fi

mkdir -p "$OUT"
FLAGS=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
       -Imodelkit -Inetscore -Ifuzz)
SOURCES=(modelkit/*.cpp $(ls netscore/*.cpp | grep -v '/main.cpp$' | grep -v '/options.cpp$' | grep -v '/run.cpp$') fuzz/targets.cpp)

for target in table domfile netfile; do
    clang++ "${FLAGS[@]}" "${SOURCES[@]}" fuzz/fuzz_$target.cpp -o "$OUT/fuzz_$target"
done

# Seed corpora: the test fixtures and the examples.
seed() { # target, file patterns...
    local dir="$OUT/corpus_$1"; shift
    mkdir -p "$dir"
    for f in "$@"; do [ -f "$f" ] && cp "$f" "$dir/" 2>/dev/null || true; done
}
shopt -s nullglob globstar
seed table tests/data/**/*.tab tests/data/**/*.txt examples/**/*.tab tests/data/fuzz/table/*
seed domfile tests/data/**/*.dom examples/**/*.dom tests/data/fuzz/domfile/*
seed netfile tests/data/**/*.net examples/**/*.net tests/data/fuzz/netfile/*
# The table target reads its first byte as the mode selector: prefix seeds.
for f in "$OUT"/corpus_table/*; do
    for m in 0 1 3 4; do printf "\\x$(printf %02x $m)" | cat - "$f" > "$f.m$m"; done
done

status=0
for target in table domfile netfile; do
    mkdir -p "fuzz/findings/$target"
    echo "fuzzing $target for ${SECONDS_PER_TARGET}s"
    if ! ASAN_OPTIONS=detect_leaks=1 "$OUT/fuzz_$target" -max_total_time="$SECONDS_PER_TARGET" \
        -timeout=10 -rss_limit_mb=2048 -max_len=65536 -dict=fuzz/description.dict \
        -artifact_prefix="fuzz/findings/$target/" -print_final_stats=0 \
        "$OUT/corpus_$target" >"$OUT/fuzz_$target.log" 2>&1; then
        echo "finding in $target:"; tail -40 "$OUT/fuzz_$target.log"
        status=1
    fi
done
exit $status
