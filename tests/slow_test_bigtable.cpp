// The slow set (ctest label "slow"): end-to-end runs on tables too large for
// the normal suite. A table of 20,000,000 records, 18,000,000 "0 0" and
// 2,000,000 "1 1": every count passes 2^24 on its way through reading,
// reduction and counting.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/run_program.h"

namespace {

// Writes `count` copies of `record` to the stream; false on failure.
bool write_records(std::FILE* out, const std::string& record, long count)
{
    std::string block;
    for (int i = 0; i < 65536; i++) block += record;
    const long per_block = 65536;
    for (long done = 0; done < count; done += per_block) {
        const long n = count - done < per_block ? count - done : per_block;
        if (std::fwrite(block.data(), record.size(), static_cast<std::size_t>(n), out) != static_cast<std::size_t>(n))
            return false;
    }
    return true;
}

TEST(BigTable, TwentyMillionRecordsGiveTheExactMutualInformation)
{
    ScratchDir scratch; // the 80 MB table does not stay behind
    ASSERT_TRUE(scratch.put("d.dom", "dom(a) = {0, 1};\ndom(b) = {0, 1};\nCI(a, b);\n"));
    std::FILE* out = std::fopen(scratch.path("t.tab").c_str(), "w");
    ASSERT_NE(out, nullptr);
    bool written = std::fputs("a b\n", out) >= 0 && write_records(out, "0 0\n", 18000000) &&
                   write_records(out, "1 1\n", 2000000);
    written = std::fclose(out) == 0 && written;
    ASSERT_TRUE(written);
    ProgramResult r = run_program(DEPMETER_EXE, "depmeter", {"d.dom", "t.tab", "-"}, "", scratch.dir());
    EXPECT_EQ(r.status, 0) << r.err;
    // H(0.9) = 0.468995594 bits
    EXPECT_EQ(r.out, "I(a, b) = 0.468996;\n");
    EXPECT_NE(r.err.find("[2 attribute(s), 20000000 tuple(s)]"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("reducing table ... [2 attribute(s), 2/20000000 tuple(s)]"), std::string::npos) << r.err;
}

} // namespace
