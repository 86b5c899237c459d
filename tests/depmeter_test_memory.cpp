// End-to-end: depmeter's memory follows the data. Two attributes of
// thousands of distinct values each are counted in the value combinations
// that occur (their dense trees would hold the product of the numbers of
// values), and -k holds a bounded number of queries at once however large
// it is. Each run is made on one core under a limit of its address space
// that the product of the domains, or all queries at once, would exceed.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

// Runs depmeter with the arguments under `ulimit -v kib` on one core (so
// that no other thread reserves its stack). Under the sanitizers, which
// reserve far more address space, the limit is left out.
ProgramResult limited(const ScratchDir& dir, const std::string& args, long kib)
{
    cpu_set_t old, one;
    EXPECT_EQ(sched_getaffinity(0, sizeof old, &old), 0);
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; c++)
        if (CPU_ISSET(c, &old)) {
            CPU_SET(c, &one);
            break;
        }
    EXPECT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
#ifdef MK_SANITIZED
    (void)kib;
    const std::string limit;
#else
    const std::string limit = "ulimit -v " + std::to_string(kib) + "; ";
#endif
    ProgramResult r = run_program("/bin/sh", "sh", {"-c", limit + "exec '" DEPMETER_EXE "' " + args}, "", dir.dir());
    sched_setaffinity(0, sizeof old, &old);
    return r;
}

} // namespace

TEST(DepmeterMemory, TwoAttributesOfManyValuesAreCountedInTheCombinationsThatOccur)
{
    // 8,000 records, each value once in each column, paired at random: a
    // dense tree would hold 8,000 x 8,000 counts (512 MB). B determines A:
    // the information gain is log2(8000) bits.
    const int n = 8000;
    std::vector<int> b(n);
    for (int i = 0; i < n; i++) b[static_cast<std::size_t>(i)] = i;
    std::shuffle(b.begin(), b.end(), std::mt19937(3));
    std::string tab = "a b\n";
    for (int i = 0; i < n; i++) tab += "u" + std::to_string(i) + " v" + std::to_string(b[static_cast<std::size_t>(i)]) + "\n";
    ScratchDir dir;
    ASSERT_TRUE(dir.put("t.tab", tab));
    for (const char* mode : {"", "-m ", "-w ", "--signif "}) {
        SCOPED_TRACE(mode);
        ProgramResult r = limited(dir, std::string("-q --auto --format=tsv ") + mode + "t.tab -", 300000);
        ASSERT_EQ(r.status, 0) << r.err;
        std::istringstream lines(r.out);
        std::string header, line;
        std::getline(lines, header);
        ASSERT_TRUE(std::getline(lines, line));
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string f; std::getline(cells, f, '\t');) fields.push_back(f);
        ASSERT_GE(fields.size(), 6u) << line;
        EXPECT_EQ(fields[1], "a");
        EXPECT_EQ(fields[2], "b");
        EXPECT_NEAR(std::strtod(fields[4].c_str(), nullptr), std::log2(8000.0), 1e-9) << line;
        EXPECT_EQ(fields[5], "8000");
    }
}

TEST(DepmeterMemory, AHugeBatchHoldsABoundedNumberOfQueries)
{
    // 1,000 attributes, 499,500 pairs counted tuple by tuple (-w): held all
    // at once they would take about 700 MB.
    std::mt19937 rng(5);
    std::string csv;
    for (int c = 0; c < 1000; c++) csv += (c ? ",a" : "a") + std::to_string(c);
    csv += "\n";
    for (int r = 0; r < 5; r++) {
        for (int c = 0; c < 1000; c++) csv += std::string(c ? "," : "") + "xyz"[rng() % 3];
        csv += "\n";
    }
    ScratchDir dir;
    ASSERT_TRUE(dir.put("t.csv", csv));
    ProgramResult r = limited(dir, "-q --auto --csv -w -k2147483647 t.csv -", 300000);
    ASSERT_EQ(r.status, 0) << r.err;
    std::size_t lines = 0;
    for (char ch : r.out) lines += ch == '\n';
    EXPECT_EQ(lines, 499500u);
}
