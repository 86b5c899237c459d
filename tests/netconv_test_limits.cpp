// netconv's work limit: BIF rows that grow exponentially in the network
// are refused before the result file is opened, and so are fits whose
// tuples take too many completions or whose coverages close too slowly;
// every command takes --work-limit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

const std::string DATA = TEST_DATA_DIR;

ProgramResult netconv(const std::vector<std::string>& args, const std::string& cwd = DATA)
{
    return run_program(NETCONV_EXE, "netconv", args, "", cwd);
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A child of 30 parents of 10 values with one default row (5 KB): its BIF
// rows would hold 4e31 words; the description language writes it in a few
// lines and reads it back the same.
TEST(NetconvWorkLimit, BifRowsBeyondTheLimitAreRefusedBeforeWriting)
{
    ScratchDir dir;
    ProgramResult r = netconv({"-q", "convert", "netconv/wide.bif", dir.path("wide.bif")});
    EXPECT_EQ(r.status, 12);
    EXPECT_EQ(r.err, "\nnetconv: work limit exceeded: 4e+31 words of BIF rows to write (limit 1e+09)\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(exists(dir.path("wide.bif")));

    ProgramResult desc = netconv({"-q", "convert", "netconv/wide.bif", dir.path("wide.net")});
    ASSERT_EQ(desc.status, 0) << desc.err;
    std::string text = read_file(dir.path("wide.net"));
    EXPECT_LT(text.size(), 40000u);
    ProgramResult again = netconv({"-q", "convert", dir.path("wide.net"), "-"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, text);
    ProgramResult draw = netconv({"-q", "draw", "netconv/wide.bif", "-"});
    EXPECT_EQ(draw.status, 0);
    EXPECT_EQ(draw.err, "");
}

// --work-limit lowers (or lifts) the limit for every command; its value is
// checked as in the other programs.
TEST(NetconvWorkLimit, EveryCommandTakesTheOption)
{
    // abc.bif: A (2 values), B | A (2 rows of 1 + 2), C | B (2 rows of 1 + 3): 2 + 6 + 8 words
    ProgramResult r = netconv({"-q", "convert", "--work-limit=15", "netscore/abc.bif", "-"});
    EXPECT_EQ(r.status, 0) << r.err; // the description language has no rows
    ScratchDir dir;
    r = netconv({"-q", "convert", "--work-limit=15", "netscore/abc.bif", dir.path("abc.bif")});
    EXPECT_EQ(r.status, 12);
    EXPECT_EQ(r.err, "\nnetconv: work limit exceeded: 16 words of BIF rows to write (limit 15)\n");
    r = netconv({"-q", "convert", "--work-limit=16", "netscore/abc.bif", dir.path("abc.bif")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(exists(dir.path("abc.bif")));
    EXPECT_EQ(netconv({"-q", "draw", "--work-limit=1", "netscore/abc.bif", "-"}).status, 0);
    EXPECT_EQ(netconv({"-q", "sample", "--work-limit=1", "netscore/abc.bif", "3", "-"}).status, 0);
    EXPECT_EQ(netconv({"-q", "fit", "--work-limit=inf", "netscore/abc.net", "netscore/abc.tab", "-"}).status, 0);
    for (const char* cmd : {"convert", "draw", "fit", "sample"}) {
        SCOPED_TRACE(cmd);
        ProgramResult help = netconv({cmd, "--help"});
        EXPECT_NE(help.out.find("\n--work-limit=# most steps of exponential work   (default: 1e+09)\n"),
                  std::string::npos)
            << help.out;
        ProgramResult bad = netconv({"-q", cmd, "--work-limit=0.5", "netscore/abc.bif", "x", "y"});
        EXPECT_EQ(bad.status, 13);
        EXPECT_EQ(bad.err, "\nnetconv: invalid value '0.5' for option --work-limit (need a number >= 1, or inf)\n");
    }
}

// A record with unknown values is spread over their completions: a node of
// 12 parents and a record of unknowns takes 2^13 completions there and 2 in
// each parent's own distribution.
TEST(NetconvWorkLimit, FitStopsAtATupleOfTooManyCompletions)
{
    ScratchDir dir;
    std::string doms, block = "probnet = {\n  prob(A0 |", header, unknown, known;
    for (int i = 0; i <= 12; i++) {
        std::string a = "A" + std::to_string(i);
        doms += "dom(" + a + ") = { a, b };\n";
        if (i > 0) block += std::string(i > 1 ? ", " : " ") + a;
        header += (i ? " " : "") + a;
        unknown += i ? " ?" : "?";
        known += i ? " a" : "a";
    }
    block += ") = {};\n";
    for (int i = 1; i <= 12; i++) block += "  prob(A" + std::to_string(i) + ") = {};\n";
    ASSERT_TRUE(dir.put("wide.net", doms + block + "};\n"));
    ASSERT_TRUE(dir.put("wide.tab", header + "\n" + known + "\n" + unknown + "\n"));
    ProgramResult r = netconv({"-q", "fit", "--work-limit=8000", dir.path("wide.net"), dir.path("wide.tab"), "-"});
    EXPECT_EQ(r.status, 12);
    EXPECT_EQ(r.err, "\nnetconv: work limit exceeded: tuple 2 needs 8216 steps (limit 8000)\n");
    EXPECT_EQ(r.out, "");
    r = netconv({"-q", "fit", "--work-limit=8216", dir.path("wide.net"), dir.path("wide.tab"), "-"});
    EXPECT_EQ(r.status, 0) << r.err;

    // possibilistic: the closure of the coverages has its own steps
    std::string pblock = doms + "possnet = {\n  poss(A0 |";
    for (int i = 1; i <= 12; i++) pblock += std::string(i > 1 ? ", " : " ") + "A" + std::to_string(i);
    pblock += ") = {};\n";
    for (int i = 1; i <= 12; i++) pblock += "  poss(A" + std::to_string(i) + ") = {};\n";
    ASSERT_TRUE(dir.put("wide.pnet", pblock + "};\n"));
    std::string rows = header + "\n";
    for (int i = 0; i <= 12; i++) { // each record knows one value
        for (int j = 0; j <= 12; j++) rows += std::string(j ? " " : "") + (i == j ? "a" : "?");
        rows += "\n";
    }
    ASSERT_TRUE(dir.put("poss.tab", rows));
    r = netconv({"-q", "fit", "--work-limit=100", dir.path("wide.pnet"), dir.path("poss.tab"), "-"});
    EXPECT_EQ(r.status, 12);
    EXPECT_EQ(r.err, "\nnetconv: work limit exceeded: the closure of the coverages passes 100 steps\n");
}

} // namespace
