#!/usr/bin/env bash
# Times netconv on large inputs: reading a BIF network of 1,000 nodes and
# about 486,000 parameters (generated: three values per node, five parents
# among the nodes before it), sampling 1,000,000 records from alarm and
# fitting alarm from them, next to netscore reading the same table, and
# reading children of 6 to 30 parents that have only a default row.
#   bench/netconv_bench.sh [build directory]   (default build-rel)
# The figures are the processor seconds of the programs' progress messages.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-rel}
NETCONV=$BUILD/netconv/netconv
NETSCORE=$BUILD/netscore/netscore
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# A BIF network: node i has the parents i-1 .. i-5 (fewer at the start);
# every row is a fixed distribution.
awk 'BEGIN {
    n = 1000; k = 5
    print "network big {\n}"
    for (i = 0; i < n; i++) printf "variable v%d {\n  type discrete [ 3 ] { a, b, c };\n}\n", i
    for (i = 0; i < n; i++) {
        m = (i < k) ? i : k
        printf "probability ( v%d", i
        for (j = 1; j <= m; j++) printf "%s v%d", (j == 1 ? " |" : ","), i - j
        print " ) {"
        rows = 1; for (j = 0; j < m; j++) rows *= 3
        for (r = 0; r < rows; r++) {
            if (m == 0) { printf "  table" } else {
                printf "  ("; x = r
                for (j = m - 1; j >= 0; j--) { d = int(x / 3 ^ j); x -= d * 3 ^ j; printf "%s%s", (j == m - 1 ? "" : ", "), substr("abc", d + 1, 1) }
                printf ")"
            }
            p = (r % 6 + 1) / 10; q = (r % 3 + 1) / 10
            printf " %g, %g, %g;\n", p, q, 1 - p - q
        }
        print "}"
    }
}' > "$WORK/big.bif"
echo "big.bif: $(wc -c < "$WORK/big.bif") bytes"

step() { # label, command...: the progress lines of the command
    echo "== $1"
    shift
    "$@" 2>&1 >/dev/null | grep -E 'done|\.\.\.|limit' | sed 's/^/   /'
}

step "read a 1,000-node BIF network (and write it to /dev/null)" "$NETCONV" draw "$WORK/big.bif" /dev/null
step "convert it to the description language" "$NETCONV" convert "$WORK/big.bif" "$WORK/big.net"
step "sample 1,000,000 records from alarm" "$NETCONV" sample examples/bif/alarm.bif 1000000 "$WORK/alarm.tab"
step "fit alarm from them" "$NETCONV" fit examples/bif/alarm.bif "$WORK/alarm.tab" /dev/null
step "netscore on the same table" "$NETSCORE" examples/bif/alarm.bif "$WORK/alarm.tab" /dev/null

# A child of k parents of 10 values with only a default row: reading takes
# no longer for 30 parents than for 6; its BIF rows (10^k of them) are
# refused by the work limit from k = 8 on.
for k in 6 7 8 9 30; do
    awk -v k="$k" 'BEGIN {
        print "network wide {\n}"
        for (i = 0; i <= k; i++) printf "variable p%d {\n  type discrete [ 10 ] { s0, s1, s2, s3, s4, s5, s6, s7, s8, s9 };\n}\n", i
        for (i = 1; i <= k; i++) print "probability ( p" i " ) {\n  table 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1;\n}"
        printf "probability ( p0 |"
        for (i = 1; i <= k; i++) printf "%s p%d", (i == 1 ? "" : ","), i
        print " ) {\n  default 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1;\n}"
    }' > "$WORK/wide$k.bif"
    step "read a child of $k parents with a default row ($(wc -c < "$WORK/wide$k.bif") bytes)" \
        "$NETCONV" draw "$WORK/wide$k.bif" /dev/null
done
step "write the one of 30 parents as BIF (refused: work limit)" "$NETCONV" convert "$WORK/wide30.bif" "$WORK/wide.out.bif" || true
