// End-to-end tests of netconv sample --csv: the CSV table of the same draws
// as the blank-separated one, names and values quoted where they need it
// (read back by Python's csv module and by netscore --csv), unknown values
// as empty fields, and the names no CSV field can carry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "modelkit/version.h"

namespace {

const std::string DATA = TEST_DATA_DIR;
const std::string ASIA = SOURCE_ROOT "/examples/bif/asia.bif";

ProgramResult netconv(const std::vector<std::string>& args)
{
    return run_program(NETCONV_EXE, "netconv", args, "");
}

} // namespace

// With names that a blank-separated table cannot carry: commas, quotes and
// blanks at the start are quoted as CSV quotes them, and the progress
// messages are those of the blank-separated table.
TEST(NetconvCsv, SampleQuotesWhatNeedsQuotes)
{
    ProgramResult r = netconv({"sample", "--csv", "--seed=2", DATA + "/netconv/csv.net", "6", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\"x,y\",B\n\" lead\",b2\n\"q\"\"v\",b2\na 1,b1\na 1,b1\na 1,b1\n\"q\"\"v\",b2\n");
    EXPECT_EQ(mask_times(r.err), "netconv - records drawn from a probabilistic network\n" + std::string(VERSION_LINE) +
                                     "\nreading " + DATA + "/netconv/csv.net ... [2 attribute(s)] done [#s].\n"
                                     "writing <stdout> ... [6 record(s)] done [#s].\n");
    const char* script = "import sys, csv\n"
                         "rows = list(csv.reader(sys.stdin))\n"
                         "print(rows[0], sorted({r[0] for r in rows[1:]}))\n";
    ProgramResult py = run_python(script, {}, r.out);
    ASSERT_EQ(py.status, 0) << py.err;
    EXPECT_EQ(py.out, "['x,y', 'B'] [' lead', 'a 1', 'q\"v']\n");
    // netscore reads the table back with --csv: every record possible.
    ScratchDir dir;
    const std::string csv = dir.path("s.csv");
    ASSERT_EQ(netconv({"sample", "-q", "--csv", DATA + "/netconv/csv.net", "500", csv}).status, 0);
    ProgramResult score = run_program(NETSCORE_EXE, "netscore", {"-q", "--csv", DATA + "/netconv/csv.net", csv, "-"});
    ASSERT_EQ(score.status, 0) << score.err;
    EXPECT_NE(score.out.find("number of tuples     : 500\nimpossible tuples    : 0 ( 0.0%)\n"), std::string::npos)
        << score.out;
}

// The same seed draws the same records in either table; an unknown value
// is an empty field in CSV, "?" in the blank-separated table.
TEST(NetconvCsv, SameDrawsAsTheBlankSeparatedTable)
{
    for (const char* unknown : {"0", "0.2"}) {
        const std::vector<std::string> tail = {"-q", "--seed=5", std::string("--unknown=") + unknown, ASIA, "300", "-"};
        std::vector<std::string> plain = {"sample"}, csv = {"sample", "--csv"};
        plain.insert(plain.end(), tail.begin(), tail.end());
        csv.insert(csv.end(), tail.begin(), tail.end());
        ProgramResult a = netconv(plain), b = netconv(csv);
        ASSERT_EQ(a.status, 0) << a.err;
        ASSERT_EQ(b.status, 0) << b.err;
        std::string expected;
        for (std::size_t i = 0; i < a.out.size(); i++) {
            if (a.out[i] == ' ') expected += ',';
            else if (a.out[i] != '?') expected += a.out[i];
        }
        EXPECT_EQ(b.out, expected) << unknown;
    }
}

// A value that no CSV field can carry (null value characters only) is
// refused as in the blank-separated table; a blank no longer is.
TEST(NetconvCsv, NamesThatNoFieldCarries)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.put("q.net", "dom(A) = { \"?\", a };\nprobnet = { prob(A) = { \"?\": 1, a: 1 }; };\n"));
    ProgramResult r = netconv({"sample", "-q", "--csv", dir.path("q.net"), "3", "-"});
    EXPECT_EQ(r.status, 14);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "\nnetconv: name or value '?' cannot be a field of a table\n");
    r = netconv({"sample", "-q", "--csv", "--seed=1", DATA + "/netconv/fields.net", "3", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 2), "A\n");
}
