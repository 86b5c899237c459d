// End-to-end tests of netlearn: the learned networks of the Titanic table
// read back and evaluate as netscore evaluates them, and the refusals of
// bad constraints and tables with their messages and statuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

// Runs the netlearn executable as a child process and checks its status, its messages and parts of
// the network it writes. The tests go through netlearn(), which supplies the program name, an
// empty standard input and a default working directory; scratch tables and constraint files are
// put into a ScratchDir first. Refusals are rows of BadCase run by one parameterized test, while
// the learning runs are separate tests that loop over algorithms and options. Two tests hand each
// learned network to netscore, so that a second program confirms it. Progress lines pass through
// mask_times before they are compared, as they hold elapsed times.
const std::string EXAMPLES = SOURCE_ROOT "/examples";

// The default directory lets a test name titanic.tab without a path. Tests that learn from scratch
// tables pass dir.dir() instead.
ProgramResult netlearn(const std::vector<std::string>& args, const std::string& cwd = EXAMPLES)
{
    return run_program(NETLEARN_EXE, "netlearn", args, "", cwd);
}

TEST(NetlearnRuns, EveryAlgorithmWritesANetworkThatReadsBack)
{
    ScratchDir dir;
    // The network file is named after the algorithm, but d.dot is overwritten in each round, so it
    // has to be read before the next run.
    for (const char* a : {"hc", "k2", "chowliu", "pc", "hybrid"}) {
        SCOPED_TRACE(a);
        const std::string out = dir.path(std::string(a) + ".bif");
        ProgramResult r = netlearn({"-q", "-a", a, "--auto", "--draw=" + dir.path("d.dot"), "titanic.tab", out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        ProgramResult s = run_program(NETSCORE_EXE, "netscore", {"-q", out, "titanic.tab", "-"}, "", EXAMPLES);
        EXPECT_EQ(s.status, 0) << s.err;
        // The blank and the parenthesis after the 0 belong to the match: a fractional count such
        // as "0.5 ( 7.1%)" would fail it. The percentage is left open.
        EXPECT_NE(s.out.find("impossible tuples    : 0 ("), std::string::npos) << s.out;
        EXPECT_NE(read_file(dir.path("d.dot")).find("digraph"), std::string::npos);
    }
}

TEST(NetlearnRuns, TheProgressLineGivesTheSearch)
{
    // Without -q the progress messages appear on standard error. No algorithm or score is named,
    // so the line also pins the defaults, hc and bic, besides the course of the search.
    ProgramResult r = netlearn({"--auto", "titanic.tab", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(mask_times(r.err).find("learning the structure ... [hc: 5 edge(s), bic -5251.14, 24 families counted] "
                                     "done [#s].\n"),
              std::string::npos)
        << r.err;
}

struct BadCase {
    const char* name;
    std::vector<std::string> files; // name, content pairs written to the scratch directory
    std::vector<std::string> args;  // "@" prefixes a scratch file
    int status;
    // Given without the "netlearn: " prefix and the line ends, which the test adds. An "@" here
    // also stands for a scratch path and its file name runs up to the next colon.
    const char* message; // the last line of standard error
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of BadCase;
// without it a failing case would be printed as raw bytes.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class NetlearnRefuses : public testing::TestWithParam<BadCase> {};

TEST_P(NetlearnRefuses, WithItsMessageAndStatus)
{
    const BadCase& c = GetParam();
    ScratchDir dir;
    // Steps over name and content pairs: with four entries i takes 0 and 2. Comparing i + 1 with
    // the size keeps an empty list out of the loop, which the case without files needs.
    for (std::size_t i = 0; i + 1 < c.files.size(); i += 2) ASSERT_TRUE(dir.put(c.files[i], c.files[i + 1]));
    std::vector<std::string> args{"-q"};
    for (const std::string& a : c.args) {
        // Text before the "@" is kept and all after it is the file name, so "--require=@r.txt"
        // becomes "--require=" and the scratch path of r.txt. An argument without "@", such as
        // "-", passes unchanged.
        std::size_t at = a.find('@');
        args.push_back(at == std::string::npos ? a : a.substr(0, at) + dir.path(a.substr(at + 1)));
    }
    ProgramResult r = netlearn(args, dir.dir());
    EXPECT_EQ(r.status, c.status) << r.err;
    std::string msg = c.message;
    // For "@r.txt:2: unknown attribute 'd'" at is 0 and end is 6, so the six characters "@r.txt"
    // give way to the scratch path and the rest stays. The search starts from the front each time
    // and ends when no "@" is left, hence the scratch path must hold none.
    for (std::size_t at; (at = msg.find('@')) != std::string::npos;) {
        std::size_t end = msg.find(':', at);
        msg.replace(at, end - at, dir.path(msg.substr(at + 1, end - at - 1)));
    }
    EXPECT_EQ(r.err, "\nnetlearn: " + msg + "\n");
}

// A well-formed table: a and b take each of their four combinations once and c is constant. The
// cases that use it are thus refused for their constraints or options, not for the data.
const std::string ABC = "a b c\nx y z\ny y z\nx x z\ny x z\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, NetlearnRefuses,
    testing::Values(
        BadCase{"cycle", {"t.tab", ABC, "r.txt", "a -> b\nb -> c\nc -> a\n"}, {"--auto", "--require=@r.txt", "@t.tab", "-"},
                14, "the required edges form a cycle"},
        BadCase{"required_and_forbidden",
                {"t.tab", ABC, "r.txt", "a -> b\n", "f.txt", "# forbidden\nb -> c\na -> b\n"},
                {"--auto", "--require=@r.txt", "--forbid=@f.txt", "@t.tab", "-"}, 14,
                "the edge a -> b is both required and forbidden"},
        BadCase{"unknown_name", {"t.tab", ABC, "r.txt", "\na -> d\n"}, {"--auto", "--require=@r.txt", "@t.tab", "-"}, 14,
                "@r.txt:2: unknown attribute 'd'"},
        BadCase{"no_arrow", {"t.tab", ABC, "r.txt", "a b\n"}, {"--auto", "--require=@r.txt", "@t.tab", "-"}, 14,
                "@r.txt:1: 'A -> B' expected"},
        BadCase{"unknown_name_forbidden", {"t.tab", ABC, "f.txt", "a -> b\n# c -> q\n\"q\" -> a\n"},
                {"--auto", "--forbid=@f.txt", "@t.tab", "-"}, 14, "@f.txt:3: unknown attribute 'q'"},
        BadCase{"edge_to_itself", {"t.tab", ABC, "f.txt", "b -> b\n"}, {"--auto", "--forbid=@f.txt", "@t.tab", "-"}, 14,
                "@f.txt:1: an edge from an attribute to itself"},
        // An attribute without a known value is left out, and an edge to it
        // is refused as such.
        BadCase{"edge_to_a_left_out_attribute", {"t.tab", "a b c\nx y ?\ny x ?\n", "r.txt", "a -> b\na -> c\n"},
                {"--auto", "--require=@r.txt", "@t.tab", "-"}, 14, "@r.txt:2: attribute 'c' is not learned over"},
        BadCase{"two_edge_cycle", {"t.tab", ABC, "r.txt", "a -> b\nb -> a\n"},
                {"--auto", "--require=@r.txt", "@t.tab", "-"}, 14, "the required edges form a cycle"},
        BadCase{"no_parents_allowed", {"t.tab", ABC, "r.txt", "a -> b\n"},
                {"-a", "k2", "--max-parents=0", "--auto", "--require=@r.txt", "@t.tab", "-"}, 14,
                "attribute b has more required parents than --max-parents"},
        BadCase{"no_records_no_domains", {"t.tab", "a b c\n"}, {"--auto", "@t.tab", "-"}, 11,
                "too few attributes (need at least 2)"},
        BadCase{"too_many_required", {"t.tab", ABC, "r.txt", "a -> c\nb -> c\n"},
                {"--auto", "--max-parents=1", "--require=@r.txt", "@t.tab", "-"}, 14,
                "attribute c has more required parents than --max-parents"},
        BadCase{"one_attribute", {"t.tab", "a\nx\ny\n"}, {"--auto", "@t.tab", "-"}, 11,
                "too few attributes (need at least 2)"},
        BadCase{"all_unknown", {"t.tab", "a b\nx ?\ny ?\n"}, {"--auto", "@t.tab", "-"}, 11,
                "too few attributes (need at least 2)"},
        BadCase{"unknown_algorithm", {"t.tab", ABC}, {"-a", "greedy", "--auto", "@t.tab", "-"}, 13,
                "invalid value 'greedy' for option -a (need chowliu, k2, hc, pc or hybrid)"},
        // Every measure of the mode is a score too.
        BadCase{"unknown_score", {"t.tab", ABC}, {"--score=mdl", "--auto", "@t.tab", "-"}, 13,
                "invalid value 'mdl' for option --score (need loglik, bic, aic, bdeu, k2, infgain, infsgr1, infsgr2, "
                "qigain, qisgr1, qisgr2, ginisym, wdiff, chi2 or chi2nrm)"},
        BadCase{"likelihood_score_in_poss_mode", {"t.tab", ABC}, {"-m", "--score=bic", "--auto", "@t.tab", "-"}, 13,
                "invalid value 'bic' for option --score (need spcgain, spcsgr1, spcsgr2, wdiff, chi2 or mutspc)"},
        BadCase{"prob_measure_in_poss_mode", {"t.tab", ABC}, {"-m", "-a", "chowliu", "-e", "infgain", "--auto", "@t.tab", "-"},
                10, "unknown evaluation measure infgain"},
        BadCase{"alpha_in_poss_mode", {"t.tab", ABC}, {"-m", "-a", "pc", "--alpha=0.01", "--auto", "@t.tab", "-"}, 13,
                "--alpha needs a test with a known distribution and is refused in -m mode (use --test=MEASURE "
                "--threshold=T)"},
        BadCase{"pc_in_poss_mode_without_threshold", {"t.tab", ABC}, {"-m", "-a", "hybrid", "--auto", "@t.tab", "-"}, 13,
                "pc's test in -m mode is a measure against a threshold (use --test=MEASURE --threshold=T)"},
        BadCase{"alpha_and_threshold", {"t.tab", ABC},
                {"-a", "pc", "--alpha=0.01", "--threshold=0.1", "--auto", "@t.tab", "-"}, 13,
                "--alpha and --threshold exclude each other"},
        BadCase{"poss_network_as_bif", {"t.tab", ABC}, {"-m", "--auto", "@t.tab", "@out.bif"}, 11,
                "a possibilistic network cannot be written as BIF"},
        BadCase{"test_without_test", {"t.tab", ABC}, {"-a", "pc", "--test=ginisym", "--auto", "@t.tab", "-"}, 13,
                "no significance test for evaluation measure ginisym"},
        BadCase{"bad_order", {"t.tab", ABC}, {"-a", "k2", "--order=a,b", "--auto", "@t.tab", "-"}, 13,
                "invalid value 'a,b' for option --order (need every attribute learned over once)"},
        // The BIF rows are counted against the work limit before anything is written.
        BadCase{"bif_rows_beyond_the_work_limit",
                {},
                {"--work-limit=30", "--auto", EXAMPLES + "/titanic.tab", "@out.bif"},
                12,
                "work limit exceeded: 80 words of BIF rows to write (limit 30)"}));

// A measure as the score, and pc's test as a measure against a threshold.
TEST(NetlearnRuns, MeasuresAsScoresAndTests)
{
    ProgramResult r = netlearn({"--score=infsgr1", "--auto", "titanic.tab", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(mask_times(r.err).find("learning the structure ... [hc: 4 edge(s), infsgr1 0.177893, 23 families counted] "
                                     "done [#s].\n"),
              std::string::npos)
        << r.err;
    // ginisym has no significance test, so pc needs --threshold with it; the case
    // test_without_test covers the refusal without one.
    r = netlearn({"-q", "-a", "pc", "--test=ginisym", "--threshold=0.01", "--auto", "titanic.tab", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // These two lines pin the direction of edges as well as their presence: Class has the parents
    // Age and Survived, and Age is written without a condition.
    EXPECT_NE(r.out.find("  prob(Class | Age, Survived) = {\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  prob(Age) = { Child: "), std::string::npos) << r.out;
}

// -m: a possibilistic network in the description language, learned from
// possibility degrees with the specificity gain by default; netscore reads
// it back and finds no tuple impossible.
TEST(NetlearnRuns, PossibilisticNetworksOfEveryAlgorithm)
{
    ScratchDir dir;
    // Each run holds at least three words, which the trace below relies on when it takes run[1]
    // and run[2].
    const std::vector<std::vector<std::string>> runs = {{"-a", "hc", "--max-parents=1"},
                                                        {"-a", "hc", "--score=spcsgr1", "--tabu=3"},
                                                        {"-a", "k2", "--max-parents=2"},
                                                        {"-a", "chowliu", "-e", "mutspc"},
                                                        {"-a", "pc", "--threshold=0.01"},
                                                        {"-a", "hybrid", "--test=spcsgr1", "--threshold=0.001"}};
    for (const auto& run : runs) {
        SCOPED_TRACE(run[1] + " " + run[2]);
        const std::string out = dir.path("poss.net");
        std::vector<std::string> args{"-q", "-m"};
        args.insert(args.end(), run.begin(), run.end());
        for (const char* a : {"--auto", "titanic.tab"}) args.push_back(a);
        args.push_back(out);
        ProgramResult r = netlearn(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string net = read_file(out);
        EXPECT_NE(net.find("possnet = {\n"), std::string::npos) << net;
        EXPECT_EQ(net.find("prob("), std::string::npos) << net;
        ProgramResult s = run_program(NETSCORE_EXE, "netscore", {"-q", out, "titanic.tab", "-"}, "", EXAMPLES);
        EXPECT_EQ(s.status, 0) << s.err;
        EXPECT_NE(s.out.find("impossible tuples    : 0 ("), std::string::npos) << s.out;
    }
    // The default score of -m mode, in the progress line.
    ProgramResult r = netlearn({"-m", "--max-parents=1", "--auto", "titanic.tab", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(mask_times(r.err).find("learning the structure ... [hc: 3 edge(s), spcgain 131.58, 16 families counted] "
                                     "done [#s].\n"),
              std::string::npos)
        << r.err;
    // Degrees are written as absolute numbers, not scaled to a largest value of 1.
    EXPECT_NE(r.out.find("  poss(Sex) = { Male: 670, Female: 140 };\n"), std::string::npos) << r.out;
}

// Tables that leave little to learn: every algorithm of both modes writes a
// network (of no edges where nothing depends on anything).
TEST(NetlearnRuns, EveryAlgorithmOnConstantUnknownAndEmptyColumns)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.put("c.tab", "a b c d\nx k ? u\ny k ? ?\nx k ? v\n?  k ? u\n"));
    ASSERT_TRUE(dir.put("e.dom", "dom(a) = { x, y }; dom(b) = { u, v }; dom(c) = { p, q, r };\n"));
    ASSERT_TRUE(dir.put("e.tab", "a b c\n"));
    // The first word must be "-a" or "-m", because the trace and the checks below tell the two
    // modes apart by it.
    const std::vector<std::vector<std::string>> algorithms = {
        {"-a", "hc", "--tabu=2", "--restarts=2"}, {"-a", "k2"}, {"-a", "chowliu"}, {"-a", "pc"}, {"-a", "hybrid"},
        {"-m", "-a", "hc"}, {"-m", "-a", "chowliu"}, {"-m", "-a", "pc", "--threshold=0"}};
    for (const auto& algorithm : algorithms) {
        for (const std::vector<std::string>& files :
             std::vector<std::vector<std::string>>{{"--auto", dir.path("c.tab")}, {dir.path("e.dom"), dir.path("e.tab")}}) {
            // Picks the algorithm's name for the trace: index 2 in {"-m", "-a", "hc"}, index 1 in
            // {"-a", "k2"}. The longer hc row starts with "-a" and so uses index 1 too.
            SCOPED_TRACE(algorithm[algorithm.size() > 2 && algorithm[0] == "-m" ? 2 : 1] + " " + files.back());
            std::vector<std::string> args{"-q"};
            args.insert(args.end(), algorithm.begin(), algorithm.end());
            args.insert(args.end(), files.begin(), files.end());
            args.push_back("-");
            ProgramResult r = netlearn(args, dir.dir());
            // files[0] is "--auto" for the table with records, so this branch takes just the
            // possibilistic runs on the empty table.
            if (algorithm[0] == "-m" && files[0] != "--auto") {
                // Possibility degrees of no records: nothing to write.
                EXPECT_EQ(r.status, 14);
                EXPECT_EQ(r.err, "\nnetlearn: a possibilistic network of total 0 cannot be written (need a total > 0)\n");
                continue;
            }
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_NE(r.out.find(algorithm[0] == "-m" ? "possnet = {\n" : "probnet = {\n"), std::string::npos) << r.out;
        }
    }
}

// A table of 1,000 attributes: learned where the work stays within the
// limit, else stopped by it before the work is done, with the usual message.
TEST(NetlearnRuns, AThousandAttributesWithinTheWorkLimitOrStoppedByIt)
{
    ScratchDir dir;
    std::string table;
    for (int k = 0; k < 1000; k++) table += (k ? " A" : "A") + std::to_string(k);
    table += "\n";
    // A fixed start value and unsigned arithmetic, which wraps modulo 2^32, give the same table on
    // every run. From 7 the first step gives 3429651764; shifted by 16 that is 52332, an even
    // number, so the first field is n. Bit 16 is used because the lowest bits of such a generator
    // repeat after few steps.
    std::uint32_t x = 7;
    for (int t = 0; t < 30; t++) {
        for (int k = 0; k < 1000; k++) {
            x = x * 1103515245u + 12345u;
            table += (k ? " " : "") + std::string((x >> 16) & 1 ? "y" : "n");
        }
        table += "\n";
    }
    ASSERT_TRUE(dir.put("wide.tab", table));
    const std::string wide = dir.path("wide.tab");
    ProgramResult r = netlearn({"-q", "--max-parents=0", "--auto", wide, "-"}, dir.dir());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  prob(A999) = { "), std::string::npos);
    // Each algorithm is stopped at a stage of its own, which the message names. A thousand
    // attributes have 1000 * 999 / 2 = 499500 pairs, far beyond a limit of 20000 even at one unit
    // a pair.
    for (auto [algorithm, what] : {std::pair{"hc", "the families of the search"}, std::pair{"chowliu", "the pairs of the tree"}, std::pair{"pc", "the tests of the skeleton"}}) {
        SCOPED_TRACE(algorithm);
        r = netlearn({"-q", "-a", algorithm, "--work-limit=20000", "--auto", wide, "-"}, dir.dir());
        EXPECT_EQ(r.status, 12);
        EXPECT_EQ(r.err, std::string("\nnetlearn: work limit exceeded: ") + what + "\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST(NetlearnRuns, ConstantColumnsAndEmptyTables)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.put("c.tab", "a b c\nx k ?\ny k ?\nx k ?\n"));
    ProgramResult r = netlearn({"--auto", dir.path("c.tab"), "-"}, dir.dir());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("[attribute c has no known value: left out] "), std::string::npos) << r.err;
    // All three records hold k, yet 1 is written and not 3: the output gives probabilities, not
    // counts.
    EXPECT_NE(r.out.find("prob(b) = { k: 1 };"), std::string::npos) << r.out;
    ASSERT_TRUE(dir.put("e.dom", "dom(a) = { x, y }; dom(b) = { u, v };\n"));
    ASSERT_TRUE(dir.put("e.tab", "a b\n"));
    r = netlearn({"-q", dir.path("e.dom"), dir.path("e.tab"), "-"}, dir.dir());
    EXPECT_EQ(r.status, 0) << r.err;
    // With no records to count, the two declared values share the probability evenly, 1 / 2 each.
    // Without a domain file an empty table is refused for too few attributes.
    EXPECT_NE(r.out.find("prob(a) = { x: 0.5, y: 0.5 };"), std::string::npos) << r.out;
}

} // namespace

namespace {

// hc with a tabu walk and restarts on records sampled from alarm: the
// network written is the same on one thread and on several and for the
// same seed; the restarts end at a score no lower than the walk alone.
TEST(NetlearnRuns, RestartsAreTheSameOnAnyThreadsAndForASeed)
{
    ScratchDir dir;
    ProgramResult s = run_program(NETCONV_EXE, "netconv",
                                  {"-q", "sample", "--seed=5", EXAMPLES + "/bif/alarm.bif", "5000", dir.path("a.tab")});
    ASSERT_EQ(s.status, 0) << s.err;
    std::vector<std::string> outs;
    // The third run repeats the first: outs[0] against outs[1] tests the number of threads,
    // outs[0] against outs[2] a plain repetition with the same seed.
    for (const char* threads : {"--threads=1", "--threads=4", "--threads=1"}) {
        ProgramResult r = netlearn({"-q", threads, "--tabu=50", "--restarts=4", "--seed=3", "--auto", dir.path("a.tab"), "-"},
                                   dir.dir());
        ASSERT_EQ(r.status, 0) << r.err;
        outs.push_back(r.out);
    }
    EXPECT_EQ(outs[0], outs[1]);
    EXPECT_EQ(outs[0], outs[2]);
    // Leaves out -q because the score is read from the progress line. The checks inside are
    // EXPECT, as ASSERT returns without a value and would not compile in a function that returns a
    // double.
    auto score = [&](const std::vector<std::string>& opts) {
        std::vector<std::string> args = opts;
        args.insert(args.end(), {"--auto", dir.path("a.tab"), "-"});
        ProgramResult r = netlearn(args, dir.dir());
        EXPECT_EQ(r.status, 0) << r.err;
        const std::size_t at = r.err.find(", bic ");
        EXPECT_NE(at, std::string::npos) << r.err;
        // ", bic " is six characters long, so the number begins at at + 6; in ", bic -5251.14, 24
        // families" std::stod stops at the second comma. If the text was not found, the test has
        // already failed and 0.0 merely avoids a bad substr.
        return at == std::string::npos ? 0.0 : std::stod(r.err.substr(at + 6));
    };
    // A higher score is better. Equality is allowed, as the restarts need not find anything beyond
    // the walk.
    EXPECT_GE(score({"--tabu=50", "--restarts=4", "--seed=3"}), score({"--tabu=50"}));
}

} // namespace
