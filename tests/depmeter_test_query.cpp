// End-to-end tests of depmeter's queries on the command line (--query): the
// same results as the statements of a domain file, with and without
// --auto, and the located messages of a faulty query.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "modelkit/version.h"

namespace {

const std::string EXAMPLES = std::string(SOURCE_ROOT) + "/examples";

const std::string START = "depmeter - measure strength of (conditional) (in)dependences\n" +
                          std::string(VERSION_LINE) + "\n";

ProgramResult depmeter(const std::vector<std::string>& args, const std::string& cwd = EXAMPLES)
{
    return run_program(DEPMETER_EXE, "depmeter", args, "", cwd);
}

} // namespace

// --query with --auto: the queries over the columns of a CSV table, with no
// domain file, in the order given; the same lines as a domain file of the
// same statements gives.
TEST(DepmeterQuery, QueriesOfTheCommandLineWithAuto)
{
    ProgramResult r = depmeter({"--csv", "--auto", "--signif", "--query=Income,Sex|Education", "--query", " Income , Race ",
                                "adult.csv", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "I(Income, Sex | Education) = 0.0389901; G = 1630.31, df = 4, p = 0;\n"
                     "I(Income, Race) = 0.00562988; G = 235.404, df = 1, p = 3.9519e-53;\n");
    EXPECT_EQ(mask_times(r.err), START + "reading adult.csv ... [8 attribute(s), 30162 tuple(s)] done [#s].\n"
                                         "reducing table ... [8 attribute(s), 1612/30162 tuple(s)] done [#s].\n"
                                         "writing <stdout> ... done.\n");
    // The domains from the data or from a domain file: the same figures.
    r = depmeter({"-q", "--auto", "--query=Sex,Survived|Class", "titanic.tab", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "I(Sex, Survived | Class) = 0.13923;\n");
}

// Without --auto the queries follow those of the domain file, over its
// attributes, and count among its queries; a name in quotes may hold a comma.
TEST(DepmeterQuery, QueriesAfterThoseOfTheDomainFile)
{
    ProgramResult r = depmeter({"--query=Sex,Survived|Class", "--query='Age',\"Class\"", "titanic.q.dom", "titanic.tab", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    ProgramResult file = depmeter({"-q", "titanic.q.dom", "titanic.tab", "-"});
    EXPECT_EQ(r.out, file.out + "I(Sex, Survived | Class) = 0.13923;\nI(Age, Class) = 0.0486122;\n");
    EXPECT_EQ(mask_times(r.err), START + "reading titanic.q.dom ... [4 attribute(s), 8 queries] done [#s].\n"
                                         "reading titanic.tab ... [4 attribute(s), 2201 tuple(s)] done [#s].\n"
                                         "reducing table ... [4 attribute(s), 24/2201 tuple(s)] done [#s].\n"
                                         "writing <stdout> ... done.\n");
    ScratchDir dir;
    ASSERT_TRUE(dir.put("c.dom", "dom(\"a,b\") = { x, y }; dom(c) = { u, v };\n"));
    ASSERT_TRUE(dir.put("c.csv", "\"a,b\",c\nx,u\ny,v\nx,u\n"));
    r = depmeter({"-q", "--csv", "--query=\"a,b\",c", dir.path("c.dom"), dir.path("c.csv"), "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(", c) = 0.918296;\n"), std::string::npos) << r.out;
}

// A faulty query is reported as the statement of a description named after
// the option, with its message, and the run ends with status 9.
TEST(DepmeterQuery, FaultyQueriesAreLocated)
{
    struct Case {
        std::vector<std::string> args;
        std::string messages;
    };
    const std::vector<Case> cases = {
        {{"--query=Sex,Survivd", "titanic.dom"},
         "reading titanic.dom ... \n--query=Sex,Survivd:1: unknown attribute 'Survivd' (did you mean 'Survived'?)\n"
         "depmeter: parse error(s) on file --query=Sex,Survivd\n"},
        {{"--query=Sex,Survived|", "titanic.dom"},
         "reading titanic.dom ... \n--query=Sex,Survived|:1: attribute expected instead of ')'\n"
         "depmeter: parse error(s) on file --query=Sex,Survived|\n"},
        {{"--query=", "titanic.dom"},
         "reading titanic.dom ... \n--query=:1: attribute expected instead of ')'\n"
         "depmeter: parse error(s) on file --query=\n"},
        {{"--query=Sex,Age);CI(Sex,Class", "titanic.dom"},
         "reading titanic.dom ... \n--query=Sex,Age);CI(Sex,Class:1: garbage at end of file\n"
         "depmeter: parse error(s) on file --query=Sex,Age);CI(Sex,Class\n"},
        {{"--auto", "--query=Sex,Survivd"},
         "reading titanic.tab ... [4 attribute(s), 2201 tuple(s)] done [#s].\n"
         "reducing table ... [4 attribute(s), 24/2201 tuple(s)] done [#s].\n"
         "\n--query=Sex,Survivd:1: unknown attribute 'Survivd' (did you mean 'Survived'?)\n"
         "depmeter: parse error(s) on file --query=Sex,Survivd\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"titanic.tab", "-"});
        ProgramResult r = depmeter(args);
        EXPECT_EQ(r.status, 9) << c.messages;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(mask_times(r.err), START + c.messages);
    }
}
