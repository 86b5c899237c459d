// Both programs read a table file of several megabytes in chunks on all
// usable cores; read from the standard input the same table is read in one
// pass. Results, progress messages and error messages (with their record
// and field positions) are the same.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/support/run_program.h"

namespace {

const char DOMAINS[] = "dom(A) = { a1, a2 };\ndom(B) = { b1, b2, b3 };\ndom(C) = { c1, c2 };\n";
const char NETWORK[] =
    "possnet = {\n  tplcnt = 7;\n  poss(A) = { a1: 4, a2: 3 };\n"
    "  poss(B | A) = { a1: { b1: 3, b2: 1, b3: 0 }, a2: { b1: 0, b2: 1, b3: 2 } };\n"
    "  poss(C) = { c1: 3, c2: 3 };\n};\n";

// About 2.5 MB of records over A, B, C with 5 % unknown values; with a
// faulty record (one field too many) near the end when asked for.
std::string big_table(bool faulty)
{
    std::mt19937 rng(17);
    std::string text = "A B C\n";
    const char* const values[3][3] = {{"a1", "a2", "a1"}, {"b1", "b2", "b3"}, {"c1", "c2", "c2"}};
    const int records = 300000;
    for (int i = 0; i < records; i++) {
        if (i % 50000 == 7) text += "# a comment line\n";
        for (int k = 0; k < 3; k++) {
            if (k) text += ' ';
            text += rng() % 20 == 0 ? "?" : values[k][rng() % 3];
        }
        if (faulty && i == records - 100) text += " b1";
        text += '\n';
    }
    return text;
}

// The text with the name of the table file as the standard input's.
std::string as_stdin(std::string text, const std::string& name, const std::string& input)
{
    for (std::size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), input);
    return mask_times(text);
}

// The program with `before`, the table and `after` as arguments.
void expect_same_runs(const std::string& exe, const std::string& prog, const std::vector<std::string>& before,
                      const std::vector<std::string>& after, bool faulty)
{
    ScratchDir scratch;
    const std::string table = big_table(faulty);
    ASSERT_TRUE(scratch.put("t.dom", DOMAINS));
    ASSERT_TRUE(scratch.put("t.net", std::string(DOMAINS) + NETWORK));
    ASSERT_TRUE(scratch.put("t.tab", table));
    std::vector<std::string> from_file = before, from_stdin = before;
    from_file.push_back("t.tab");
    from_stdin.push_back("");
    from_file.insert(from_file.end(), after.begin(), after.end());
    from_stdin.insert(from_stdin.end(), after.begin(), after.end());
    ProgramResult file = run_program(exe, prog, from_file, "", scratch.dir());
    ProgramResult in = run_program(exe, prog, from_stdin, table, scratch.dir());
    EXPECT_EQ(file.status != 0, faulty) << file.err;
    EXPECT_EQ(file.status, in.status);
    EXPECT_EQ(as_stdin(file.out, "t.tab", "<stdin>"), in.out);
    EXPECT_EQ(as_stdin(file.err, "t.tab", "<stdin>"), mask_times(in.err));
    if (faulty) {
        EXPECT_NE(file.err.find("t.tab:299908(3): wrong number of fields"), std::string::npos) << file.err;
    }
}

} // namespace

TEST(ChunkedRead, DepmeterResultsEqualThoseOfOnePass)
{
    expect_same_runs(DEPMETER_EXE, "depmeter", {"-c1", "-w", "t.dom"}, {"-"}, false);
}

TEST(ChunkedRead, DepmeterErrorPositionEqualsThatOfOnePass)
{
    expect_same_runs(DEPMETER_EXE, "depmeter", {"-c0", "t.dom"}, {"-"}, true);
}

TEST(ChunkedRead, NetscoreResultsEqualThoseOfOnePass)
{
    expect_same_runs(NETSCORE_EXE, "netscore", {"-s", "t.net"}, {}, false);
}
