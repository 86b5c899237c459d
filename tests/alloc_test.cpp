// Memory exhaustion: each run below is repeated with the n-th allocation
// failing, for every n up to the run's number of allocations. Every run must
// end normally or with status 1 and "not enough memory", never with a crash
// or a sanitizer report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

struct AllocCase {
    const char* exe;
    const char* name;
    std::vector<std::string> args;
};

std::string data(const char* file) { return std::string(TEST_DATA_DIR) + "/alloc/" + file; }

std::vector<AllocCase> cases()
{
    return {
        {DEPMETER_FAILALLOC_EXE, "depmeter", {data("small.q.dom"), data("small.tab"), "-"}},
        {DEPMETER_FAILALLOC_EXE, "depmeter", {"-c1", "-k2", data("small.dom"), data("small.tab"), "-"}},
        {DEPMETER_FAILALLOC_EXE, "depmeter", {"-m", "-w", "-c1", data("small.dom"), data("small.tab"), "-"}},
        {NETSCORE_FAILALLOC_EXE, "netscore", {"-c", data("small.ref.net"), data("small.net"), data("small.tab")}},
        {NETSCORE_FAILALLOC_EXE, "netscore", {"-s", data("small.poss.net"), data("small.tab")}},
    };
}

unsigned long allocation_count(const AllocCase& c, const std::string& report)
{
    setenv("MK_ALLOC_REPORT", report.c_str(), 1);
    unsetenv("MK_FAIL_AT");
    ProgramResult r = run_program(c.exe, c.name, c.args);
    unsetenv("MK_ALLOC_REPORT");
    EXPECT_EQ(r.status, 0) << r.err;
    return std::strtoul(read_file(report).c_str(), nullptr, 10);
}

} // namespace

TEST(AllocationFailure, EveryAllocationMayFail)
{
    // A sanitizer report must not pass for the status 1 of a memory failure.
    setenv("ASAN_OPTIONS", "detect_leaks=0:exitcode=99", 1);
    setenv("UBSAN_OPTIONS", "exitcode=98", 1);
    std::string dir = make_temp_dir();
    for (const auto& c : cases()) {
        std::string line = c.name;
        for (const auto& a : c.args) line += " " + a;
        SCOPED_TRACE(line);
        unsigned long total = allocation_count(c, dir + "/count");
        ASSERT_GT(total, 0u);
        const std::string memory_message = std::string("\n") + c.name + ": not enough memory\n";
        for (unsigned long n = 1; n <= total; ++n) {
            setenv("MK_FAIL_AT", std::to_string(n).c_str(), 1);
            ProgramResult r = run_program(c.exe, c.name, c.args);
            unsetenv("MK_FAIL_AT");
            bool normal = r.status == 0;
            bool memory = r.status == 1 && r.err.size() >= memory_message.size() &&
                          r.err.compare(r.err.size() - memory_message.size(), memory_message.size(),
                                        memory_message) == 0;
            EXPECT_TRUE(normal || memory) << "allocation " << n << " of " << total << ": status "
                                          << r.status << "\n" << r.err;
            if (!(normal || memory)) break;
        }
    }
}
