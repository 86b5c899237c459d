// End-to-end tests of the choice of columns (--columns, --ignore) in every
// program that reads a table, and of depmeter's binning of numeric columns
// (--bins with --auto): the bins' bounds worked out by hand for a small
// passenger list, their names on the progress lines, and the messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "modelkit/version.h"

namespace {

const std::string DATA = std::string(TEST_DATA_DIR) + "/depmeter";
const std::string EXAMPLES = std::string(SOURCE_ROOT) + "/examples";

const std::string START = "depmeter - measure strength of (conditional) (in)dependences\n" +
                          std::string(VERSION_LINE) + "\n";

ProgramResult depmeter(const std::vector<std::string>& args, const std::string& cwd = DATA)
{
    return run_program(DEPMETER_EXE, "depmeter", args, "", cwd);
}

std::string fail(const std::string& program, const std::string& text) { return "\n" + program + ": " + text + "\n"; }

} // namespace

// Equal-frequency bins of Age and Fare (11 and 12 values, three bins of about
// a third of the cases each, a value never split); Survived and Pclass have
// no more values than bins and stay as they are; PassengerId and Name are
// left out.
TEST(DepmeterColumns, EqualFrequencyBinsOfTheNumericColumns)
{
    ProgramResult r = depmeter({"--csv", "--auto", "--ignore=PassengerId,Name", "--bins=3", "--query=Survived,Age",
                                "--query=Survived,Pclass", "--query=Age,Fare", "passengers.csv", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(mask_times(r.err), START + "reading passengers.csv ... [5 attribute(s), 12 tuple(s)] done [#s].\n"
                                         "binning Age: [2,26) [26,38) [38,58]\n"
                                         "binning Fare: [7.25,11.1333) [11.1333,30.0708) [30.0708,71.2833]\n"
                                         "reducing table ... [5 attribute(s), 12 tuple(s)] done [#s].\n"
                                         "writing <stdout> ... done.\n");
    EXPECT_EQ(r.out, "I(Survived, Age) = 0.0365694;\nI(Survived, Pclass) = 0.134726;\nI(Age, Fare) = 0.23127;\n");
    // The same figures from a table whose columns hold the bins' names.
    ScratchDir dir;
    ASSERT_TRUE(dir.put("binned.csv", "Survived,Age,Fare\n"
                                      "0,a,f1\n1,c,f3\n1,b,f1\n1,b,f3\n0,b,f1\n0,,f1\n"
                                      "0,c,f3\n0,a,f2\n1,b,f2\n1,a,f3\n1,a,f2\n1,c,f2\n"));
    ProgramResult ref = depmeter({"-q", "--csv", "--auto", "--query=Survived,Age", "--query=Age,Fare",
                                  dir.path("binned.csv"), "-"});
    ASSERT_EQ(ref.status, 0) << ref.err;
    EXPECT_EQ(ref.out, "I(Survived, Age) = 0.0365694;\nI(Age, Fare) = 0.23127;\n");
}

// Bins of equal width between the smallest and largest value, and bins of
// given edges: values outside them get open bins; bins without values are
// left out. Each column with more values than bins is binned (Pclass too
// with two bins, not with three).
TEST(DepmeterColumns, WidthAndEdgeBins)
{
    struct Case {
        std::string bins;
        std::string lines;
    };
    const std::vector<Case> cases = {
        {"--bins=3:width", "binning Age: [2,20.6667) [20.6667,39.3333) [39.3333,58]\n"
                           "binning Fare: [7.25,28.5944) [28.5944,49.9389) [49.9389,71.2833]\n"},
        {"--bins=10,30,50", "binning Pclass: (-inf,10)\n"
                            "binning Age: (-inf,10) [10,30) [30,50] (50,inf)\n"
                            "binning Fare: (-inf,10) [10,30) [30,50] (50,inf)\n"},
        {"--bins=1,2,3,60", "binning Age: [2,3) [3,60]\n"
                            "binning Fare: [3,60] (60,inf)\n"},
    };
    for (const Case& c : cases) {
        ProgramResult r = depmeter({"--csv", "--auto", "--columns=Pclass,Age,Fare", c.bins, "passengers.csv", "/dev/null"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(mask_times(r.err).find("[3 attribute(s), 12 tuple(s)] done [#s].\n" + c.lines + "reducing table"),
                  std::string::npos)
            << r.err;
    }
}

// --columns reads the named columns only (in the table's order), --ignore
// all but the named ones; a name in double quotes may hold a comma; blanks
// around a name are not part of it.
TEST(DepmeterColumns, ChosenColumns)
{
    ProgramResult r = depmeter({"-q", "--csv", "--auto", "--columns= Sex , Survived", "passengers.csv", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "I(Survived, Sex) = 0.979869;\n");
    r = depmeter({"-q", "--auto", "--csv", "--ignore", "Age,Fare,Name,PassengerId,Pclass", "passengers.csv", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "I(Survived, Sex) = 0.979869;\n");
    ScratchDir dir;
    ASSERT_TRUE(dir.put("c.csv", "\"a,b\",c,\"d\"\"\"\nx,u,1\ny,v,2\nx,u,1\n"));
    r = depmeter({"-q", "--csv", "--auto", "--columns=\"a,b\",\"d\"\"\"", dir.path("c.csv"), "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(") = 0.918296;\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(" c"), std::string::npos) << r.out;
}

// netscore and netconv fit choose columns too: a network's attribute whose
// column is left out is missing, as if the table had none.
TEST(DepmeterColumns, NetscoreAndNetconvChooseColumns)
{
    ProgramResult r = run_program(NETSCORE_EXE, "netscore", {"-q", "--columns=Class,Sex,Age,Survived",
                                                             "netscore/titanic.net", "titanic.tab", "-"}, "", EXAMPLES);
    ASSERT_EQ(r.status, 0) << r.err;
    ProgramResult plain = run_program(NETSCORE_EXE, "netscore", {"-q", "netscore/titanic.net", "titanic.tab", "-"}, "",
                                      EXAMPLES);
    EXPECT_EQ(r.out, plain.out);
    r = run_program(NETSCORE_EXE, "netscore", {"-q", "--ignore=Age", "netscore/titanic.net", "titanic.tab", "-"}, "",
                    EXAMPLES);
    EXPECT_EQ(r.status, 17);
    EXPECT_EQ(r.err, fail("netscore", "titanic.tab:1(4): missing attribute 'Age'"));
    r = run_program(NETCONV_EXE, "netconv", {"fit", "-q", "--ignore=Sex", "netscore/titanic.net", "titanic.tab", "-"}, "",
                    EXAMPLES);
    EXPECT_EQ(r.status, 17);
    EXPECT_EQ(r.err, fail("netconv", "titanic.tab:1(4): missing attribute 'Sex'"));
}

TEST(DepmeterColumns, RefusedChoicesAndBins)
{
    struct Case {
        std::vector<std::string> options;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--auto", "--columns=Sex,Survivd"}, 13, "invalid value 'Survivd' for option --columns (need a column of passengers.csv)"},
        {{"--auto", "--ignore=Nme"}, 13, "invalid value 'Nme' for option --ignore (need a column of passengers.csv)"},
        {{"--auto", "--columns=Sex,"}, 13,
         "invalid value 'Sex,' for option --columns (need names separated by commas, in double quotes where they hold one)"},
        {{"--auto", "--columns=\"Sex"}, 13,
         "invalid value '\"Sex' for option --columns (need names separated by commas, in double quotes where they hold one)"},
        {{"--auto", "--bins=0"}, 13,
         "invalid value '0' for option --bins (need N, N:width or increasing numbers e0,e1,... (N a whole number >= 1))"},
        {{"--auto", "--bins=3:wide"}, 13,
         "invalid value '3:wide' for option --bins (need N, N:width or increasing numbers e0,e1,... (N a whole number >= 1))"},
        {{"--auto", "--bins=5,1"}, 13,
         "invalid value '5,1' for option --bins (need N, N:width or increasing numbers e0,e1,... (N a whole number >= 1))"},
        {{"--auto", "--bins=1.5"}, 13,
         "invalid value '1.5' for option --bins (need N, N:width or increasing numbers e0,e1,... (N a whole number >= 1))"},
        {{"--bins=3", "passengers.dom"}, 13, "invalid value '3' for option --bins (need --auto as well)"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--csv"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"passengers.csv", "-"});
        ProgramResult r = depmeter(args);
        EXPECT_EQ(r.status, c.status) << c.message;
        EXPECT_EQ(r.out, "");
        const std::string err = mask_times(r.err);
        EXPECT_EQ(err.substr(err.rfind("\ndepmeter: ")), fail("depmeter", c.message)) << err;
    }
}
