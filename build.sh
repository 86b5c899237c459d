#!/usr/bin/env bash
# Build helper.
#   ./build.sh test       build everything and run every test
#   ./build.sh asan-test  the same tests under AddressSanitizer and UBSan
#   ./build.sh examples   build the programs and run them on examples/
#   ./build.sh bench      build the benchmarks (see bench/README.md)
# Installs the build tools with apt-get when they are missing.
set -euo pipefail
cd "$(dirname "$0")"
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}

setup() {
    local missing=()
    command -v cmake >/dev/null || missing+=(cmake)
    command -v g++ >/dev/null || missing+=(g++)
    command -v make >/dev/null || missing+=(make)
    [ -e /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
    command -v groff >/dev/null || missing+=(groff-base)
    command -v dot >/dev/null || missing+=(graphviz)
    [ -e /usr/include/boost/math/distributions/chi_squared.hpp ] || missing+=(libboost-math-dev)
    # Dask's distributed scheduler for the cluster glue (cluster/dask_run.py)
    # and its tests.
    [ -e /usr/lib/python3/dist-packages/distributed/__init__.py ] ||
        missing+=(python3-dask python3-distributed)
    # The Python module (python/) and its tests: pybind11, Debian's Python
    # headers, pandas, numpy and pytest.
    [ -e /usr/include/pybind11/pybind11.h ] || missing+=(pybind11-dev python3-pybind11 python3-dev)
    [ -e /usr/lib/python3/dist-packages/pandas/__init__.py ] || missing+=(python3-pandas)
    [ -e /usr/lib/python3/dist-packages/numpy/__init__.py ] || missing+=(python3-numpy)
    [ -e /usr/lib/python3/dist-packages/pytest/__init__.py ] || missing+=(python3-pytest)
    if [ ${#missing[@]} -gt 0 ]; then
        local sudo=""
        [ "$(id -u)" -ne 0 ] && sudo=sudo
        $sudo apt-get update
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
    fi
}

configure() { # dir, extra cmake arguments
    local dir=$1; shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

build() { # dir, targets...
    local dir=$1; shift
    cmake --build "$dir" -j "$JOBS" ${1:+--target "$@"}
}

case "${1:-test}" in
    test)
        setup
        configure build -DMK_TESTS=ON ${MK_CMAKE_ARGS:-}
        build build
        ctest --test-dir build --output-on-failure -j "$JOBS"
        ;;
    asan-test)
        setup
        configure build-asan -DMK_SANITIZE=ON -DMK_TESTS=ON ${MK_CMAKE_ARGS:-}
        build build-asan
        ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
            ctest --test-dir build-asan --output-on-failure -j "$JOBS"
        ;;
    examples)
        setup
        configure build ${MK_CMAKE_ARGS:-}
        build build depmeter netscore netconv
        examples/run.sh build
        ;;
    bench)
        setup
        configure build-rel -DCMAKE_BUILD_TYPE=Release -DMK_TESTS=OFF
        build build-rel
        ;;
    *)
        echo "usage: $0 [test|asan-test|examples|bench]" >&2
        exit 2
        ;;
esac
