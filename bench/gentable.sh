#!/usr/bin/env bash
# Compiles the table generator (gentable.cpp) into the folder DIR unless it is
# up to date there, and prints the program's path.
#   bench/gentable.sh DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=${1:?usage: $0 DIR}
mkdir -p "$dir"
prog=$dir/gentable
if [[ ! -x $prog || $here/gentable.cpp -nt $prog ]]; then
    ${CXX:-g++} -O2 -std=c++20 -o "$prog" "$here/gentable.cpp"
fi
echo "$prog"
