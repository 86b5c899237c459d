// Memory exhaustion: each run below is repeated with the n-th allocation
// failing, for every n up to the run's number of allocations, once with every
// later allocation failing too and once with only the n-th failing. Every run
// must end either normally with the results of the run without failures, or
// with status 1 and "not enough memory"; never with other results, another
// status, a crash or a sanitizer report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

struct AllocCase {
    const char* label;
    const char* exe;
    const char* name;
    std::vector<std::string> args;
};

std::string data(const char* file) { return std::string(TEST_DATA_DIR) + "/alloc/" + file; }

const std::vector<AllocCase>& cases()
{
    static const std::vector<AllocCase> all = {
        {"DepmeterQueries", DEPMETER_FAILALLOC_EXE, "depmeter", {data("small.q.dom"), data("small.tab"), "-"}},
        {"DepmeterGenerated", DEPMETER_FAILALLOC_EXE, "depmeter",
         {"-c1", "-k2", data("small.dom"), data("small.tab"), "-"}},
        {"DepmeterPossibilistic", DEPMETER_FAILALLOC_EXE, "depmeter",
         {"-m", "-w", "-c1", data("small.dom"), data("small.tab"), "-"}},
        {"DepmeterPossQueries", DEPMETER_FAILALLOC_EXE, "depmeter",
         {"-m", "-espcsgr1", data("small.q.dom"), data("small.tab"), "-"}},
        {"DepmeterHeaderWeights", DEPMETER_FAILALLOC_EXE, "depmeter",
         {"-n", "-w", "-c1", "-k1", "-h", data("small.hdr"), data("small.dom"), data("small.wdata"), "-"}},
        {"DepmeterDefaultHeader", DEPMETER_FAILALLOC_EXE, "depmeter",
         {"-d", "-n", "-echi2", data("small.num.dom"), data("small.wdata"), "-"}},
        {"DepmeterSignifFormats", DEPMETER_FAILALLOC_EXE, "depmeter",
         {"--signif", "--format=json", "-c1", "-k2", data("small.dom"), data("small.tab"), "-"}},
        {"DepmeterMatrix", DEPMETER_FAILALLOC_EXE, "depmeter",
         {"--signif", "--format=matrix", data("small.dom"), data("small.tab"), "-"}},
        {"DepmeterQueriesDrawn", DEPMETER_FAILALLOC_EXE, "depmeter",
         {"--csv", "--auto", "--signif", "--ignore=Id", "--bins=2", "--query=A,N", "--query=A,B|N",
          "--draw=" + make_temp_dir() + "/pairs.svg", data("small.csv"), "-"}},
        {"DepmeterColumnsGraph", DEPMETER_FAILALLOC_EXE, "depmeter",
         {"--csv", "--auto", "--columns=A,\"N\",B", "--bins=0,2,5", "--draw=" + make_temp_dir() + "/pairs.dot",
          data("small.csv"), "-"}},
        {"NetscoreCompare", NETSCORE_FAILALLOC_EXE, "netscore",
         {"-c", data("small.ref.net"), data("small.net"), data("small.tab")}},
        {"NetscoreBif", NETSCORE_FAILALLOC_EXE, "netscore", {"-c", data("small.bif"), data("small.bif"), data("small.tab")}},
        {"NetconvConvert", NETCONV_FAILALLOC_EXE, "netconv", {"convert", data("small.net"), "-"}},
        {"NetconvDraw", NETCONV_FAILALLOC_EXE, "netconv", {"draw", "-c", data("small.ref.net"), data("small.net"), "-"}},
        {"NetconvFit", NETCONV_FAILALLOC_EXE, "netconv", {"fit", "-L1", data("small.bif"), data("small.tab"), "-"}},
        {"NetconvFitPossibilistic", NETCONV_FAILALLOC_EXE, "netconv", {"fit", data("small.poss.net"), data("small.tab"), "-"}},
        {"NetconvSample", NETCONV_FAILALLOC_EXE, "netconv", {"sample", "--unknown=0.2", data("small.bif"), "40", "-"}},
        {"NetconvFitEdges", NETCONV_FAILALLOC_EXE, "netconv",
         {"fit", "--csv", "--bins=0,3,5", "--edges=" + data("small.edges"), data("small.csv"), "-"}},
        {"NetconvSampleCsv", NETCONV_FAILALLOC_EXE, "netconv",
         {"sample", "--csv", "--unknown=0.2", data("small.bif"), "40", "-"}},
        {"NetscoreCompareFormats", NETSCORE_FAILALLOC_EXE, "netscore",
         {"--format=tsv", "-c", data("small.ref.net"), data("small.net"), data("small.tab")}},
        {"NetscoreCoverages", NETSCORE_FAILALLOC_EXE, "netscore", {"-s", data("small.poss.net"), data("small.tab")}},
        {"NetscoreHeaderWeights", NETSCORE_FAILALLOC_EXE, "netscore",
         {"-n", "-L1", "-h", data("small.hdr"), data("small.poss.net"), data("small.wdata")}},
        {"NetscorePartial", NETSCORE_FAILALLOC_EXE, "netscore",
         {"--partial", "-n", "-L1", "-h", data("small.hdr"), data("small.poss.net"), data("small.wdata"), "-"}},
        {"NetscoreMerge", NETSCORE_FAILALLOC_EXE, "netscore",
         {"--merge", data("small.poss.part"), data("small.poss.part"), "-"}},
        {"NetscoreFromPartial", NETSCORE_FAILALLOC_EXE, "netscore",
         {"--from-partial", "-L1", "--format=json", "-c", data("small.poss.net"), data("small.poss.net"),
          data("small.poss.part")}},
    };
    return all;
}

struct RunResult {
    ProgramResult result;
    unsigned long allocations;
};

// A run with the n-th allocation failing (n = 0: none), only it or every
// later one too; reports the number of allocations made.
RunResult run_failing(const AllocCase& c, unsigned long n, bool only, const std::string& report)
{
    setenv("MK_ALLOC_REPORT", report.c_str(), 1);
    if (n > 0) setenv("MK_FAIL_AT", std::to_string(n).c_str(), 1);
    if (only) setenv("MK_FAIL_ONLY", "1", 1);
    RunResult r{run_program(c.exe, c.name, c.args), 0};
    unsetenv("MK_ALLOC_REPORT");
    unsetenv("MK_FAIL_AT");
    unsetenv("MK_FAIL_ONLY");
    r.allocations = std::strtoul(read_file(report).c_str(), nullptr, 10);
    return r;
}

bool ends_with(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Test names in listings: the case label, not the bytes of the record.
void PrintTo(const AllocCase& c, std::ostream* os) { *os << c.label; }

class AllocationFailure : public ::testing::TestWithParam<AllocCase> {};

} // namespace

TEST_P(AllocationFailure, EveryAllocationMayFail)
{
    // A sanitizer report, a leak too, must not pass for the status 1 of a
    // memory failure: every run frees what it allocated on every path.
    const AllocCase& c = GetParam();
    setenv("ASAN_OPTIONS", "detect_leaks=1:exitcode=99", 1);
    setenv("UBSAN_OPTIONS", "exitcode=98", 1);
    std::string report = make_temp_dir() + "/count";
    RunResult normal = run_failing(c, 0, false, report);
    ASSERT_EQ(normal.result.status, 0) << normal.result.err;
    ASSERT_GT(normal.allocations, 0u);
    const std::string memory_message = std::string("\n") + c.name + ": not enough memory\n";
    for (bool only : {false, true}) {
        for (unsigned long n = 1; n <= normal.allocations; ++n) {
            ProgramResult r = run_failing(c, n, only, report).result;
            bool same = r.status == 0 && r.out == normal.result.out;
            bool memory = r.status == 1 && ends_with(r.err, memory_message);
            ASSERT_TRUE(same || memory) << (only ? "only " : "from ") << "allocation " << n << " of "
                                        << normal.allocations << ": status " << r.status << "\n"
                                        << r.out << r.err;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, AllocationFailure, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<AllocCase>& info) { return info.param.label; });
