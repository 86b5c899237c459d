// End-to-end tests of netconv fit with domains from the table (--auto) and
// with the structure as an edge list (--edges): the same network as a fit
// of the structure with the domains written out, the binning of numeric
// columns, and the messages of faulty edge lists and values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "modelkit/version.h"

namespace {

// Runs netconv fit and holds its status, output and messages against expected text. The first test
// makes one plain fit of a structure with written-out domains the reference, and other ways of
// giving the same structure must print the same network. The binning test follows one numeric
// column from the progress message into the domain of the fitted network. The last test turns a
// table of faulty inputs into command lines and then tries a few faults of the structure file and
// the options. Structure files are written to a ScratchDir, while titanic.tab is found through the
// working directory.
const std::string EXAMPLES = SOURCE_ROOT "/examples";
const std::string DATA = TEST_DATA_DIR;

// The default directory lets the tests name the table as plain titanic.tab, and the expected
// messages repeat that short name. Files in a ScratchDir are passed with their full path.
ProgramResult netconv(const std::vector<std::string>& args, const std::string& cwd = EXAMPLES)
{
    return run_program(NETCONV_EXE, "netconv", args, "", cwd);
}

// The titanic structure with its domains in the order the table brings the
// values, as --auto and --edges take them.
const std::string DOMAINS = "dom(Class) = { \"3rd\", \"1st\", \"2nd\", Crew };\n"
                            "dom(Sex) = { Male, Female };\n"
                            "dom(Survived) = { No, Yes };\n"
                            "dom(Age) = { Child, Adult };\n";
// The empty braces leave the distributions to be estimated. The parents of Survived stand in the
// order Class, Sex, and the edge list of the first test names them in the same order.
const std::string BLOCK = "probnet = { prob(Class) = {}; prob(Sex | Class) = {}; prob(Survived | Class, Sex) = {};\n"
                          "  prob(Age) = {}; };\n";

} // namespace

TEST(NetconvFitAuto, EdgeListAndEmptyDomainsGiveTheWrittenOutFit)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.put("full.net", DOMAINS + BLOCK));
    ASSERT_TRUE(dir.put("empty.net", "dom(Class) = {}; dom(Sex) = {}; dom(Survived) = {}; dom(Age) = {};\n" + BLOCK));
    // The list mixes a comment, an empty line, an arrow without blanks, an indented quoted name
    // and a lone name for an attribute without edges. Names first appear as Class, Sex, Survived,
    // Age, the order of DOMAINS, so whole outputs can be compared.
    ASSERT_TRUE(dir.put("t.edges", "# titanic\nClass -> Sex\nClass->Survived\n  \"Sex\" -> Survived\n\nAge\n"));
    // The reference: no option takes anything from the table but the counts. The three later fits
    // must print exactly this text.
    ProgramResult full = netconv({"fit", "-q", dir.path("full.net"), "titanic.tab", "-"});
    ASSERT_EQ(full.status, 0) << full.err;
    ProgramResult edges = netconv({"fit", "--edges=" + dir.path("t.edges"), "titanic.tab", "-"});
    ASSERT_EQ(edges.status, 0) << edges.err;
    EXPECT_EQ(edges.out, full.out);
    // This run goes without -q so that the progress lines can be checked too. mask_times puts #
    // for the seconds, which differ from run to run.
    EXPECT_EQ(mask_times(edges.err), "netconv - network distributions estimated from a table\n" +
                                         std::string(VERSION_LINE) + "\nreading " + dir.path("t.edges") +
                                         " ... [4 attribute(s)] done [#s].\n"
                                         "reading titanic.tab ... [4 attribute(s), 2201 tuple(s)] done [#s].\n"
                                         "fitting distributions ... [2201 tuple(s)] done [#s].\n"
                                         "writing <stdout> ... done [#s].\n");
    ProgramResult empty = netconv({"fit", "-q", "--auto", dir.path("empty.net"), "titanic.tab", "-"});
    ASSERT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(empty.out, full.out);
    // Declared domains stay as declared with --auto.
    ProgramResult declared = netconv({"fit", "-q", "--auto", dir.path("full.net"), "titanic.tab", "-"});
    ASSERT_EQ(declared.status, 0) << declared.err;
    EXPECT_EQ(declared.out, full.out);
}

// With --bins the numeric columns whose domains come from the table are
// binned as by depmeter.
TEST(NetconvFitAuto, BinsOfNumericColumns)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.put("p.edges", "Age -> Survived\nSex -> Survived\n"));
    ProgramResult r = netconv({"fit", "--csv", "--bins=3", "--edges=" + dir.path("p.edges"),
                               DATA + "/depmeter/passengers.csv", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    // One string spans the end of the reading line, the binning line and the start of the next, so
    // it also fixes that binning comes between reading and fitting. A bin holds its lower bound
    // but not its upper one, except the last: 26 falls into [26,38), and 58 into [38,58].
    EXPECT_NE(mask_times(r.err).find("[3 attribute(s), 12 tuple(s)] done [#s].\nbinning Age: [2,26) [26,38) [38,58]\n"
                                     "fitting distributions"),
              std::string::npos)
        << r.err;
    // The intervals become the value names of Age. Only the first line is compared; it belongs to
    // Age because the edge list names that attribute first.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "dom(Age) = { \"[2,26)\", \"[26,38)\", \"[38,58]\" };");
}

TEST(NetconvFitAuto, FaultyEdgeListsValuesAndArguments)
{
    struct Case {
        // Written to e.edges afresh for each case; an @ in err stands for the path of that file.
        std::string edges; // the edge list, or empty: none
        // Placed between --edges and the table, so an entry may be an option or one more
        // positional argument.
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::string tab = DATA + "/alloc/small.tab";
    // The statuses tell the stages apart: 9 for a line that cannot be parsed, 10 for well-formed
    // edges that close a loop, 17 for an attribute the table lacks, 13 for a bad option value and
    // 8 for a wrong number of arguments. In the last case x.net is one argument too many, since
    // --edges already gives the structure.
    const std::vector<Case> cases = {
        {"A -> B\nB -> A\n", {}, 10, "\nnetconv: condition loop detected on file @: A -> B -> A\n"},
        {"A -> A\n", {}, 9, "\n@:1: an edge from 'A' to itself\n\nnetconv: parse error(s) on file @\n"},
        {"A\nA -> \n", {}, 9, "\n@:2: attribute name expected after '->'\n\nnetconv: parse error(s) on file @\n"},
        {"A B\n", {}, 9, "\n@:1: '->' expected after the name\n\nnetconv: parse error(s) on file @\n"},
        {"A -> B C\n", {}, 9, "\n@:1: one edge per line: text after the edge\n\nnetconv: parse error(s) on file @\n"},
        {"\"A -> B\n", {}, 9, "\n@:1: attribute name expected\n\nnetconv: parse error(s) on file @\n"},
        {"# nothing\n", {}, 9, "\n@:1: no attribute\n\nnetconv: parse error(s) on file @\n"},
        {"A\nZ\n", {}, 17, "\nnetconv: " + tab + ":1(3): missing attribute 'Z'\n"},
        {"A\n", {"--bins=2:wide"}, 13,
         "\nnetconv: invalid value '2:wide' for option --bins (need N, N:width or increasing numbers e0,e1,... "
         "(N a whole number >= 1))\n"},
        {"A\n", {"x.net"}, 8, ""},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        ASSERT_TRUE(dir.put("e.edges", c.edges));
        std::vector<std::string> args = {"fit", "-q", "--edges=" + dir.path("e.edges")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {tab, "-"});
        ProgramResult r = netconv(args);
        EXPECT_EQ(r.status, c.status) << c.edges;
        EXPECT_EQ(r.out, "");
        std::string err = c.err;
        // Replaces one @ per round until none is left, which ends only if the path itself holds no
        // @.
        for (std::size_t at; (at = err.find('@')) != std::string::npos;) err.replace(at, 1, dir.path("e.edges"));
        // With status 8 only the start of the message is compared: rfind with position 0 can match
        // nowhere but at the front.
        if (c.status != 8) EXPECT_EQ(r.err, err) << c.edges;
        else EXPECT_EQ(r.err.rfind("\nnetconv: wrong number of arguments\n", 0), 0u) << r.err;
    }
    // A value outside a declared domain, and --bins without domains from the table.
    ScratchDir dir;
    // Sex alone declares a domain, and it lacks Female. With --auto the empty domains are filled
    // from the table, but this one stays closed, so the fit is refused.
    ASSERT_TRUE(dir.put("s.net", "dom(Class) = {}; dom(Sex) = { Male }; dom(Age) = {}; dom(Survived) = {};\n"
                                 "probnet = { prob(Class) = {}; prob(Sex) = {}; prob(Age) = {}; prob(Survived) = {}; };\n"));
    ProgramResult r = netconv({"fit", "-q", "--auto", dir.path("s.net"), "titanic.tab", "-"});
    EXPECT_EQ(r.status, 20);
    EXPECT_EQ(r.err, "\nnetconv: titanic.tab: invalid value 'Female' of attribute Sex (not in its declared domain)\n");
    // Without --auto or --edges no domain comes from the table, so there is nothing to bin; the
    // option is refused although 3 is a valid number of bins.
    r = netconv({"fit", "-q", "--bins=3", dir.path("s.net"), "titanic.tab", "-"});
    EXPECT_EQ(r.status, 13);
    EXPECT_EQ(r.err, "\nnetconv: invalid value '3' for option --bins (need --auto or --edges as well)\n");
    // The output argument is left out: fit does not fall back to standard output, which has to be
    // asked for with "-".
    r = netconv({"fit", "-q", dir.path("s.net"), "titanic.tab"});
    EXPECT_EQ(r.status, 8);
}
