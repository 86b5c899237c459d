// End-to-end tests of netscore: the real program on fixture files; exit
// status, standard output and standard error (times masked) compared exactly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "modelkit/version.h"

namespace {

// Checks netscore from the outside by comparing status, standard output and standard error of
// whole runs. Small functions build the expected text in the order in which the program works:
// network, header file, table, evaluation, reference network, writing. A failing run stops
// somewhere in that order, so its text is the lines up to there plus the message. Rows of Case
// combine these pieces and go through one parameterized test; runs that need a shell, another
// program name or an output file are tests of their own. The strings are initialized in order of
// definition, so a piece must stand above the tables that use it.
const std::string DATA = TEST_DATA_DIR "/netscore";

// Has no line end of its own: when the command line is refused, the message from fail() begins
// with one and closes this line.
const std::string BANNER =
    std::string("netscore - probabilistic/possibilistic network evaluation\n") + VERSION_LINE;

// The banner with its line end, as after an accepted command line.
const std::string START = BANNER + "\n";

// The leading line end closes the progress line that was open when the run failed, so after
// "reading badval.tab ... " the message starts on the next line. After a finished line it shows as
// an empty line.
std::string fail(const std::string& text) { return "\nnetscore: " + text + "\n"; }

// The line after "wrong number of arguments".
const std::string EXPECTED = "expected: netscore [options] netfile [-d|-h hdrfile] tabfile [outfile] "
                             "(netscore without arguments shows the usage)\n";

// Serves networks, header files and reference networks alike, since the program reports them in
// the same form. "#s" is what mask_times leaves of the elapsed time.
std::string reading(const std::string& file, int atts)
{
    return "reading " + file + " ... [" + std::to_string(atts) + " attribute(s)] done [#s].\n";
}

// count is text because a table with weights shows two numbers: "5/7" stands for 5 records of
// total weight 7.
std::string reading_table(const std::string& file, int atts, const std::string& count)
{
    return "reading " + file + " ... [" + std::to_string(atts) + " attribute(s), " + count +
           " tuple(s)] done [#s].\n";
}

// Takes the same count text as reading_table, as the evaluation reports records and weight in the
// same form.
std::string evaluating(const std::string& count)
{
    return "evaluating tuples ... [" + count + " tuple(s)] done [#s].\n";
}

// The default covers the three ways to reach standard output: no output argument, "-" and an empty
// one.
std::string writing(const std::string& name = "<stdout>") { return "writing " + name + " ... done [#s].\n"; }

// The report's first lines.
std::string head(const std::string& net, const std::string& tab, int atts, int conds, int params,
                 const std::string& tuples, const std::string& impossible)
{
    // tuples and impossible are text, as weights can make the numbers fractions and the program
    // formats the share itself: a weight of 0.5 out of 7 is "0.5 ( 7.1%)", with a blank in front
    // of a one-digit percentage. The report shows the total weight alone, 7, and not the "5/7" of
    // the progress lines.
    return "evaluation of " + net + " on " + tab + ":\n" +
           "number of attributes : " + std::to_string(atts) + "\n" +
           "number of conditions : " + std::to_string(conds) + "\n" +
           "number of parameters : " + std::to_string(params) + "\n" +
           "number of tuples     : " + tuples + "\n" +
           "impossible tuples    : " + impossible + "\n";
}

// The values are sums over the tuples and not means per tuple: ten tuples of probability 1/12 give
// 10 * ln(1/12) = -24.8491. They are passed as text, so the program's rounding is compared too.
std::string logs(const std::string& avg, const std::string& min, const std::string& max)
{
    return "log(average prob.)   : " + avg + "\nlog(minimum prob.)   : " + min +
           "\nlog(maximum prob.)   : " + max + "\n";
}

// Takes the place of logs() for a possibilistic network. With -s the labels stay as they are and
// the numbers change: for ab.pnet on ab.tab the average goes from 3.75 to 1.89286.
std::string sums(const std::string& avg, const std::string& min, const std::string& max)
{
    return "average poss. sum    : " + avg + "\nminimum poss. sum    : " + min +
           "\nmaximum poss. sum    : " + max + "\n";
}

// A reversed edge counts as reversed alone and not as one missing plus one additional: the case
// against abc_rev.net expects 0, 0, 1. The block follows the report when -c is given.
std::string edges(const std::string& ref, int additional, int missing, int reversed)
{
    return "comparison to " + ref + ":\n" + "additional edges: " + std::to_string(additional) + "\n" +
           "missing    edges: " + std::to_string(missing) + "\n" + "reversed   edges: " +
           std::to_string(reversed) + "\n";
}

// abc.net on abc.tab: ten tuples, one impossible, two with an unknown value.
const std::string ABC_LOGS = logs("-20.5853", "-17.5488", "-19.3689");
const std::string ABC_REPORT = head("abc.net", "abc.tab", 3, 2, 7, "10", "1 (10.0%)") + ABC_LOGS;
// The largest Laplace correction makes every distribution uniform: 1/12 per tuple.
const std::string LARGEST_LAPLACE_REPORT =
    head("abc.net", "abc.tab", 3, 2, 7, "10", "0 ( 0.0%)") + logs("-24.8491", "-24.8491", "-24.8491");
// Ends before the line on writing, so that a case can append what comes next: writing(), the
// reading of a reference network or a failure to open the output.
const std::string ABC_ERR =
    START + reading("abc.net", 3) + reading_table("abc.tab", 3, "10") + evaluating("10");

// Expected on standard output with status 0 when there are no arguments at all, while standard
// error stays empty, without even the banner. The doubled backslashes are meant: the user sees \n
// and \t as two characters, not as a line end or a tab.
const std::string USAGE =
    "usage: netscore [options] netfile [-d|-h hdrfile] tabfile [outfile]\n"
    "probabilistic/possibilistic network evaluation\n" +
    std::string(VERSION_LINE) + "\n" +
    "-c <fn>  compare to reference network in file <fn>\n"
    "-s       compute sum of possibility differences\n"
    "-L#      Laplace correction                     (default: 0)\n"
    "-n       number of tuple occurrences in last field\n"
    "-r#      record     separators                  (default: \"\\n\")\n"
    "-f#      field      separators                  (default: \" \\t,\")\n"
    "-b#      blank      characters                  (default: \" \\t\\r\")\n"
    "-u#      null value characters                  (default: \"?*\")\n"
    "-C#      comment    characters                  (default: \"#\")\n"
    "netfile  file containing network structure to evaluate\n"
    "-d       use default header (field names = field numbers)\n"
    "-h       read table header  (field names) from hdrfile\n"
    "hdrfile  file containing table header (field names)\n"
    "tabfile  table file to read (field names in first record)\n"
    "outfile  file to write evaluation results to\n";

// One run and all it must produce. The rows are plain aggregates, so the order of the members here
// is the order of the values in each table. name becomes part of the test's name and must be
// unique within its table and made of letters, digits and underscores.
struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input; // standard input
    int status;
    std::string out;
    std::string err; // with times masked
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// One fixture serves five tables. Each is instantiated under a prefix of its own, which would keep
// equal case names in two tables apart.
class NetscoreRun : public ::testing::TestWithParam<Case> {};

TEST_P(NetscoreRun, StatusOutputAndMessages)
{
    const Case& c = GetParam();
    // Runs in the fixture directory, so files appear in reports and messages by the bare names
    // given in args.
    ProgramResult r = run_program(NETSCORE_EXE, "netscore", c.args, c.input, DATA);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    // Standard output is compared unmasked, since the report holds no times and must match
    // character for character.
    EXPECT_EQ(mask_times(r.err), c.err);
}

// Supplies a fixture file as the standard input of a case. The tables call it while they are being
// initialized, before any test runs, so DATA must be defined above them.
std::string file_text(const std::string& name) { return read_file(DATA + "/" + name); }

// --- command line -----------------------------------------------------------

const Case COMMAND_LINE[] = {
    {"usage", {}, "", 0, USAGE, ""},
    {"unknown_option", {"-x", "abc.net", "abc.tab"}, "", 6, "", BANNER + fail("unknown option -x")},
    {"unknown_letter_after_switches", {"-snz"}, "", 6, "", BANNER + fail("unknown option -z")},
    {"laplace_without_number_then_letter", {"-Lx", "abc.net", "abc.tab"}, "", 6, "",
     BANNER + fail("unknown option -x")},
    {"missing_optarg", {"abc.net", "abc.tab", "-c"}, "", 7, "", BANNER + fail("missing option argument for -c")},
    {"missing_optarg_header", {"abc.net", "abc.tab", "-h"}, "", 7, "",
     BANNER + fail("missing option argument for -h")},
    {"one_positional", {"abc.net"}, "", 8, "", BANNER + fail("wrong number of arguments") + EXPECTED},
    {"only_options", {"-s", "-L1"}, "", 8, "", BANNER + fail("wrong number of arguments") + EXPECTED},
    {"fourth_positional_at_once", {"a", "b", "c", "d", "-x"}, "", 8, "",
     BANNER + fail("wrong number of arguments") + EXPECTED},
    {"header_dash_and_empty_table", {"-h", "-", "abc.net", ""}, "", 5, "",
     BANNER + fail("double assignment of standard input")},
    {"network_and_table_stdin", {"", ""}, "", 5, "", BANNER + fail("double assignment of standard input")},
    {"reference_dash_and_empty_network", {"-c-", "", "abc.tab"}, "", 5, "",
     BANNER + fail("double assignment of standard input")},
    {"header_empty_and_reference_dash", {"-h", "", "-c", "-", "abc.net", "abc.dat"}, "", 5, "",
     BANNER + fail("double assignment of standard input")},
    {"dash_network_is_a_file_name", {"-", "abc.tab"}, "", 2, "",
     START + fail("cannot open file -: No such file or directory (standard input is named '')")},
    {"dash_table_is_a_file_name", {"abc.net", "-"}, "", 2, "",
     START + reading("abc.net", 3) +
         fail("cannot open file -: No such file or directory (standard input is named '')")},
    {"optarg_may_start_with_dash", {"-h", "-x", "abc.net", "abc.dat"}, "", 2, "",
     START + reading("abc.net", 3) + fail("cannot open file -x: No such file or directory")},
    {"laplace_alone_is_zero", {"-L", "abc.net", "abc.tab"}, "", 0, ABC_REPORT, ABC_ERR + writing()},
    // -L is a number from 0 to the largest count, as for netconv fit.
    {"laplace_negative", {"-L-1", "abc.net", "abc.tab"}, "", 13, "",
     BANNER + fail("invalid value '-1' for option -L (need a number from 0 to 3.4028234663852886e38)")},
    {"laplace_nan", {"-sLnan", "abc.net", "abc.tab"}, "", 13, "",
     BANNER + fail("invalid value 'nan' for option -L (need a number from 0 to 3.4028234663852886e38)")},
    {"laplace_infinite", {"-Linf", "abc.net", "abc.tab"}, "", 13, "",
     BANNER + fail("invalid value 'inf' for option -L (need a number from 0 to 3.4028234663852886e38)")},
    {"laplace_beyond_double", {"-L1e999", "abc.net", "abc.tab"}, "", 13, "",
     BANNER + fail("invalid value '1e999' for option -L (need a number from 0 to 3.4028234663852886e38)")},
    {"laplace_beyond_largest_count", {"-L3.5e38", "abc.net", "abc.tab"}, "", 13, "",
     BANNER + fail("invalid value '3.5e38' for option -L (need a number from 0 to 3.4028234663852886e38)")},
    {"laplace_largest_count", {"-L3.4028234663852886e38", "abc.net", "abc.tab", "-"}, "", 0, LARGEST_LAPLACE_REPORT,
     START + reading("abc.net", 3) +
         "netscore: warning: -L3.40282e+38 on distributions given as probabilities (A, B, C): the correction is "
         "meant for counts\n" +
         reading_table("abc.tab", 3, "10") + evaluating("10") + writing()},
    {"switch_s_on_probabilistic_network", {"-s", "abc.net", "abc.tab"}, "", 0, ABC_REPORT, ABC_ERR + writing()},
    {"output_dash", {"abc.net", "abc.tab", "-"}, "", 0, ABC_REPORT, ABC_ERR + writing()},
    {"output_empty", {"abc.net", "abc.tab", ""}, "", 0, ABC_REPORT, ABC_ERR + writing()},
};
// Messages after BANNER rather than START come from the command line, before any file is read.
// Arguments are taken from left to right: in fourth_positional_at_once the fourth name is refused
// with status 8 before -x is reached. In "-snz" s and n are accepted and z refused; in "-Lx" no
// number follows L, so x is taken as the next option. An empty name means standard input for the
// network, table, header and reference, whereas "-" means it for -h and -c and is a plain file
// name for the network and the table.
INSTANTIATE_TEST_SUITE_P(CommandLine, NetscoreRun, ::testing::ValuesIn(COMMAND_LINE),
                         [](const auto& info) { return std::string(info.param.name); });

// --- evaluation ---------------------------------------------------------------

const Case EVALUATION[] = {
    {"probabilistic", {"abc.net", "abc.tab"}, "", 0, ABC_REPORT, ABC_ERR + writing()},
    // -N: every record in table order (the evaluation adds up record by
    // record), merged into distinct records only for -s on a possibilistic network
    {"count_table_of_every_record", {"-q", "-N", "abc.net", "abc.tab", "-"}, "", 0,
     "modelkit-counts 1 10 44 3 10 10 13 108\nA,B,C,weight\na1,b1,c1,1\na1,b1,c2,1\na2,b2,c3,1\n"
     "a1,b2,c1,1\na2,b1,c3,1\na1,b1,c1,1\na2,b2,c2,1\n?,b1,c1,1\na1,?,c3,1\na2,b2,c3,1\n",
     ""},
    {"count_table_of_distinct_records", {"-q", "-N", "-s", "abc_poss.net", "abc.tab", "-"}, "", 0,
     "modelkit-counts 1 10 44 3 8 10 13 86\nA,B,C,weight\na1,b1,c1,2\na1,b1,c2,1\na2,b2,c3,2\n"
     "a1,b2,c1,1\na2,b1,c3,1\na2,b2,c2,1\n?,b1,c1,1\na1,?,c3,1\n",
     ""},
    // --table-name: the report's name of the table (the cluster glue names its shards)
    {"table_named", {"--table-name", "shards/", "abc.net", "abc.tab"}, "", 0,
     head("abc.net", "shards/", 3, 2, 7, "10", "1 (10.0%)") + ABC_LOGS, ABC_ERR + writing()},
    {"without_unknowns_equal_sums", {"abc.net", "abc_known.tab"}, "", 0,
     head("abc.net", "abc_known.tab", 3, 2, 7, "5", "0 ( 0.0%)") + logs("-10.248", "-10.248", "-10.248"),
     START + reading("abc.net", 3) + reading_table("abc_known.tab", 3, "5") + evaluating("5") + writing()},
    // abc.net holds probabilities: the correction is made, with a warning.
    {"laplace", {"-L0.5", "abc.net", "abc.tab"}, "", 0,
     head("abc.net", "abc.tab", 3, 2, 7, "10", "0 ( 0.0%)") + logs("-23.692", "-24.2672", "-23.2883"),
     START + reading("abc.net", 3) +
         "netscore: warning: -L0.5 on distributions given as probabilities (A, B, C): the correction is meant "
         "for counts\n" +
         reading_table("abc.tab", 3, "10") + evaluating("10") + writing()},
    {"weights_in_last_field", {"-n", "abc.net", "abc.wtab"}, "", 0,
     head("abc.net", "abc.wtab", 3, 2, 7, "7", "0.5 ( 7.1%)") + logs("-10.5034", "-11.6665", "-9.98013"),
     START + reading("abc.net", 3) + reading_table("abc.wtab", 3, "5/7") + evaluating("5/7") + writing()},
    {"switches_combined", {"-sn", "abc.net", "abc.wtab"}, "", 0,
     head("abc.net", "abc.wtab", 3, 2, 7, "7", "0.5 ( 7.1%)") + logs("-10.5034", "-11.6665", "-9.98013"),
     START + reading("abc.net", 3) + reading_table("abc.wtab", 3, "5/7") + evaluating("5/7") + writing()},
    {"empty_table", {"abc.net", "empty.tab"}, "", 0,
     head("abc.net", "empty.tab", 3, 2, 7, "0", "0 ( 0.0%)") + logs("0", "0", "0"),
     START + reading("abc.net", 3) + reading_table("empty.tab", 3, "0") + evaluating("0") + writing()},
    {"header_file", {"-h", "abc.hdr", "abc.net", "abc.dat"}, "", 0,
     head("abc.net", "abc.dat", 3, 2, 7, "10", "1 (10.0%)") + ABC_LOGS,
     START + reading("abc.net", 3) + reading("abc.hdr", 3) + reading_table("abc.dat", 3, "10") +
         evaluating("10") + writing()},
    {"header_from_stdin", {"-h-", "abc.net", "abc.dat"}, "A B C\n", 0,
     head("abc.net", "abc.dat", 3, 2, 7, "10", "1 (10.0%)") + ABC_LOGS,
     START + reading("abc.net", 3) + reading("<stdin>", 3) + reading_table("abc.dat", 3, "10") +
         evaluating("10") + writing()},
    {"network_from_stdin", {"", "abc.tab"}, file_text("abc.net"), 0,
     head("<stdin>", "abc.tab", 3, 2, 7, "10", "1 (10.0%)") + ABC_LOGS,
     START + reading("<stdin>", 3) + reading_table("abc.tab", 3, "10") + evaluating("10") + writing()},
    {"table_from_stdin", {"abc.net", ""}, file_text("abc.tab"), 0,
     head("abc.net", "<stdin>", 3, 2, 7, "10", "1 (10.0%)") + ABC_LOGS,
     START + reading("abc.net", 3) + reading_table("<stdin>", 3, "10") + evaluating("10") + writing()},
    {"default_header_and_integer_attribute", {"-d", "num.net", "num.dat"}, "", 0,
     head("num.net", "num.dat", 3, 1, 3, "3", "1 (33.3%)") + logs("-2.36712", "-2.36712", "-2.36712"),
     START + reading("num.net", 3) + reading_table("num.dat", 3, "3") + evaluating("3") + writing()},
    {"field_separator_next_word_ignored_column", {"-f", ";", "abc.net", "extra.tab"}, "", 0,
     head("abc.net", "extra.tab", 3, 2, 7, "2", "0 ( 0.0%)") + logs("-2.61867", "-2.61867", "-2.61867"),
     START + reading("abc.net", 3) + reading_table("extra.tab", 3, "2") + evaluating("2") + writing()},
    {"field_separator_same_word", {"-f;", "abc.net", "extra.tab"}, "", 0,
     head("abc.net", "extra.tab", 3, 2, 7, "2", "0 ( 0.0%)") + logs("-2.61867", "-2.61867", "-2.61867"),
     START + reading("abc.net", 3) + reading_table("extra.tab", 3, "2") + evaluating("2") + writing()},
    {"all_character_classes", {"-r|", "-f:", "-b", " ", "-u_", "-C%", "abc.net", "classes.tab"}, "", 0,
     head("abc.net", "classes.tab", 3, 2, 7, "3", "0 ( 0.0%)") + logs("-8.32245", "-5.73218", "-7.6293"),
     START + reading("abc.net", 3) + reading_table("classes.tab", 3, "3") + evaluating("3") + writing()},
    {"possibilistic", {"ab.pnet", "ab.tab"}, "", 0,
     head("ab.pnet", "ab.tab", 2, 1, 6, "7", "1 (14.3%)") + sums("3.75", "3.25", "4.25"),
     START + reading("ab.pnet", 2) + reading_table("ab.tab", 2, "7") + evaluating("7") + writing()},
    {"possibility_differences", {"-s", "ab.pnet", "ab.tab"}, "", 0,
     head("ab.pnet", "ab.tab", 2, 1, 6, "7", "1 (14.3%)") + sums("1.89286", "1.89286", "2.32143"),
     START + reading("ab.pnet", 2) + reading_table("ab.tab", 2, "7") +
         "computing one point coverages ... [6/7 tuple(s)] done [#s].\n"
         "summing possibility differences ... [6/7 tuple(s)] done [#s].\n" +
         writing()},
};
// In count_table_of_distinct_records the ten records become eight rows, because a1,b1,c1 and
// a2,b2,c3 occur twice and get weight 2; the record ?,b1,c1 is not merged with a1,b1,c1. Shares
// are taken of the weight: 0.5 of 7 is 7.1%, 1 of 7 is 14.3%. switches_combined expects the
// numbers of weights_in_last_field, as -s changes nothing for a probabilistic network. In
// possibility_differences the count turns from 7 into 6/7, since the seven tuples hold six
// distinct ones.
INSTANTIATE_TEST_SUITE_P(Evaluation, NetscoreRun, ::testing::ValuesIn(EVALUATION),
                         [](const auto& info) { return std::string(info.param.name); });

// --- reference networks -------------------------------------------------------

std::string compared_err(const std::string& net, const std::string& ref, int atts, const std::string& tab,
                         const std::string& count)
{
    // The reference is read after the evaluation and before anything is written. atts serves all
    // three readings, so both networks and the table must agree in their number of attributes. The
    // reference is passed before the table although its line comes later.
    return START + reading(net, atts) + reading_table(tab, atts, count) + evaluating(count) +
           reading(ref, atts) + writing();
}

// Additional and missing are seen from the evaluated network: abc.net against abc_more.net misses
// one edge, and abc_more.net against abc.net has one too many.
const Case REFERENCE[] = {
    {"equal", {"-c", "abc_same.net", "abc.net", "abc.tab"}, "", 0, ABC_REPORT + edges("abc_same.net", 0, 0, 0),
     compared_err("abc.net", "abc_same.net", 3, "abc.tab", "10")},
    {"reversed", {"-cabc_rev.net", "abc.net", "abc.tab"}, "", 0, ABC_REPORT + edges("abc_rev.net", 0, 0, 1),
     compared_err("abc.net", "abc_rev.net", 3, "abc.tab", "10")},
    {"missing", {"-c", "abc_more.net", "abc.net", "abc.tab"}, "", 0, ABC_REPORT + edges("abc_more.net", 0, 1, 0),
     compared_err("abc.net", "abc_more.net", 3, "abc.tab", "10")},
    {"additional", {"-c", "abc_less.net", "abc.net", "abc.tab"}, "", 0,
     ABC_REPORT + edges("abc_less.net", 1, 0, 0), compared_err("abc.net", "abc_less.net", 3, "abc.tab", "10")},
    {"additional_shared_distribution", {"-c", "abc.net", "abc_more.net", "abc.tab"}, "", 0,
     head("abc_more.net", "abc.tab", 3, 3, 9, "10", "6 (60.0%)") + logs("-6.23832", "-4.15888", "-5.54518") +
         edges("abc.net", 1, 0, 0),
     compared_err("abc_more.net", "abc.net", 3, "abc.tab", "10")},
    {"possibilistic_reversed", {"-c", "ab_rev.pnet", "ab.pnet", "ab.tab"}, "", 0,
     head("ab.pnet", "ab.tab", 2, 1, 6, "7", "1 (14.3%)") + sums("3.75", "3.25", "4.25") +
         edges("ab_rev.pnet", 0, 0, 1),
     compared_err("ab.pnet", "ab_rev.pnet", 2, "ab.tab", "7")},
    {"from_stdin", {"-c", "-", "abc.net", "abc.tab"}, file_text("abc_rev.net"), 0, ABC_REPORT + edges("<stdin>", 0, 0, 1),
     ABC_ERR + reading("<stdin>", 3) + writing()},
    {"other_kind", {"-c", "abc_poss.net", "abc.net", "abc.tab"}, "", 9, "",
     ABC_ERR + "reading abc_poss.net ... \nabc_poss.net:4: 'probnet' expected instead of 'possnet'" +
         fail("parse error(s) on file abc_poss.net")},
    {"missing_file", {"-c", "nofile.net", "abc.net", "abc.tab"}, "", 2, "",
     ABC_ERR + fail("cannot open file nofile.net: No such file or directory")},
};
// In other_kind the evaluated network sets the kind the reference must have, so a possnet is
// refused with status 9. Both failing rows expect an empty standard output although the evaluation
// is done, because the report is written after the reference is read.
INSTANTIATE_TEST_SUITE_P(Reference, NetscoreRun, ::testing::ValuesIn(REFERENCE),
                         [](const auto& info) { return std::string(info.param.name); });

// --- failures -------------------------------------------------------------------

const Case FAILURES[] = {
    {"network_missing", {"nofile.net", "abc.tab"}, "", 2, "", START + fail("cannot open file nofile.net: No such file or directory")},
    {"table_missing", {"abc.net", "nofile.tab"}, "", 2, "",
     START + reading("abc.net", 3) + fail("cannot open file nofile.tab: No such file or directory")},
    {"header_missing", {"-h", "nofile.hdr", "abc.net", "abc.dat"}, "", 2, "",
     START + reading("abc.net", 3) + fail("cannot open file nofile.hdr: No such file or directory")},
    {"output_unopenable", {"abc.net", "abc.tab", "nodir/out.txt"}, "", 2, "",
     ABC_ERR + "writing nodir/out.txt ... " + fail("cannot open file nodir/out.txt: No such file or directory")},
    {"output_unwritable", {"abc.net", "abc.tab", "/dev/full"}, "", 4, "",
     ABC_ERR + "writing /dev/full ... " + fail("write error on file /dev/full")},
    {"table_is_directory", {"abc.net", "."}, "", 2, "",
     START + reading("abc.net", 3) + fail("cannot open file .: Is a directory")},
    {"garbage_after_block", {"garbage.net", "abc.tab"}, "", 9, "",
     START + "reading garbage.net ... \ngarbage.net:5: garbage at end of file" +
         fail("parse error(s) on file garbage.net")},
    {"no_domains", {"nodom.net", "abc.tab"}, "", 9, "",
     START + "reading nodom.net ... \nnodom.net:1: 'dom' expected instead of 'probnet'" +
         fail("parse error(s) on file nodom.net")},
    {"condition_loop", {"loop.net", "abc.tab"}, "", 10, "",
     START + reading("loop.net", 2) + fail("condition loop detected on file loop.net: A -> B -> A")},
    {"value_outside_domain", {"abc.net", "badval.tab"}, "", 20, "",
     START + reading("abc.net", 3) + "reading badval.tab ... " +
         fail("badval.tab:3(2): invalid value 'b3' for attribute B (declared: b1, b2)")},
    // A zero byte makes a field invalid; control characters (here U+009B)
    // are shown escaped.
    {"zero_byte_in_value", {"abc.net", "zero.tab"}, "", 20, "",
     START + reading("abc.net", 3) + "reading zero.tab ... " +
         fail("zero.tab:3(2): invalid value 'b1\\x00' for attribute B (declared: b1, b2)")},
    {"control_character_in_value", {"abc.net", "control.tab"}, "", 20, "",
     START + reading("abc.net", 3) + "reading control.tab ... " +
         fail("control.tab:3(2): invalid value '\\xc2\\x9bb1' for attribute B (declared: b1, b2)")},
    {"attribute_missing_in_header", {"abc.net", "nocol.tab"}, "", 17, "",
     START + reading("abc.net", 3) + "reading nocol.tab ... " + fail("nocol.tab:1(2): missing attribute 'B'")},
    {"wrong_field_count", {"abc.net", "fields.tab"}, "", 18, "",
     START + reading("abc.net", 3) + "reading fields.tab ... " +
         fail("fields.tab:3(2): wrong number of fields/columns")},
    {"header_file_record_error", {"-h", "nocol.tab", "abc.net", "abc.dat"}, "", 17, "",
     START + reading("abc.net", 3) + "reading nocol.tab ... " + fail("nocol.tab:1(2): missing attribute 'B'")},
    {"weights_take_last_header_column", {"-n", "abc.net", "abc.tab"}, "", 17, "",
     START + reading("abc.net", 3) + "reading abc.tab ... " + fail("abc.tab:1(3): missing attribute 'C'")},
};
// A missing input file gives no "reading" text, whereas "writing nodir/out.txt ... " is already
// shown when the output cannot be opened. In "badval.tab:3(2)" 3 is the record, with the header as
// the first, and 2 the field. In weights_take_last_header_column -n claims the third column of
// abc.tab as the weight, so attribute C is missing. Status 2 is a failure to open, 4 to write, 9
// to parse, 10 a condition loop, 17 a missing attribute, 18 a wrong field count and 20 an invalid
// value.
INSTANTIATE_TEST_SUITE_P(Failures, NetscoreRun, ::testing::ValuesIn(FAILURES),
                         [](const auto& info) { return std::string(info.param.name); });

// --- output file ------------------------------------------------------------------

TEST(NetscoreOutput, ReportGoesToTheNamedFile)
{
    std::string dir = make_temp_dir();
    std::string out = dir + "/report.txt";
    ProgramResult r = run_program(NETSCORE_EXE, "netscore", {"abc.net", "abc.tab", out}, "", DATA);
    EXPECT_EQ(r.status, 0);
    // With a named file nothing of the report may reach standard output; the file gets the same
    // text that a run without an output argument prints.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(mask_times(r.err), ABC_ERR + writing(out));
    EXPECT_EQ(read_file(out), ABC_REPORT);
}

TEST(NetscoreOutput, UnwritableStandardOutputIsAWriteError)
{
    // The redirection needs a shell. exec replaces the shell by netscore, so the status is that of
    // netscore itself, and its argv[0] is the whole path, which then stands in the message instead
    // of "netscore". /dev/full is a Linux device on which every write fails for lack of space.
    std::string cmd = std::string("exec '") + NETSCORE_EXE + "' abc.net abc.tab > /dev/full";
    ProgramResult r = run_program("/bin/sh", "sh", {"-c", cmd}, "", DATA);
    EXPECT_EQ(r.status, 4);
    const std::string tail = "writing <stdout> ... \n" + std::string(NETSCORE_EXE) + ": write error on file <stdout>\n";
    // Guards the subtraction below: the sizes are unsigned, so with a shorter text the difference
    // would wrap to a huge value and substr would throw.
    ASSERT_GE(r.err.size(), tail.size());
    // Just the end is compared, as the text before it holds elapsed times that are not masked
    // here.
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
}

TEST(NetscoreOutput, ProgramNameAppearsAsGiven)
{
    // The executable is the same, but "./ns" is passed as its argv[0]; the name must appear both
    // in the banner and in front of the message.
    ProgramResult r = run_program(NETSCORE_EXE, "./ns", {"-x"}, "", DATA);
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.err, "./ns - probabilistic/possibilistic network evaluation\n" + std::string(VERSION_LINE) +
                         "\n./ns: unknown option -x\n");
}

// --- BIF networks -----------------------------------------------------------------

const std::string ASIA = SOURCE_ROOT "/examples/bif/asia.bif";
// asia.bif on asia.tab, as an independent computation gives it (one tuple
// is impossible: either is no although tub is yes).
const std::string ASIA_REPORT = head(ASIA, "asia.tab", 8, 8, 18, "5", "1 (20.0%)") +
                                logs("-15.5005", "-11.8782", "-13.482");
// Ends before the line on writing, as ABC_ERR does. ASIA is a whole path rather than a name in the
// fixture directory, and it appears in full both here and in the report.
const std::string ASIA_ERR = START + reading(ASIA, 8) + reading_table("asia.tab", 8, "5") + evaluating("5");

// abc.bif must give the same numbers as abc.net, so both formats lead to the same evaluation.
// bif_from_stdin has no file name to go by, so the format must be told from the content.
const Case BIF_INPUT[] = {
    {"bif_network", {ASIA, "asia.tab"}, "", 0, ASIA_REPORT, ASIA_ERR + writing()},
    {"bif_same_report_as_description", {"abc.bif", "abc.tab"}, "", 0,
     head("abc.bif", "abc.tab", 3, 2, 7, "10", "1 (10.0%)") + ABC_LOGS,
     START + reading("abc.bif", 3) + reading_table("abc.tab", 3, "10") + evaluating("10") + writing()},
    {"bif_from_stdin", {"", "abc.tab"}, file_text("abc.bif"), 0,
     head("<stdin>", "abc.tab", 3, 2, 7, "10", "1 (10.0%)") + ABC_LOGS,
     START + reading("<stdin>", 3) + reading_table("abc.tab", 3, "10") + evaluating("10") + writing()},
    {"bif_reference", {"-c", "asia_ref.bif", ASIA, "asia.tab"}, "", 0, ASIA_REPORT + edges("asia_ref.bif", 1, 1, 1),
     ASIA_ERR + reading("asia_ref.bif", 8) + writing()},
    {"bif_reference_of_a_description", {"-c", "abc.bif", "abc_rev.net", "abc.tab"}, "", 0,
     head("abc_rev.net", "abc.tab", 3, 2, 7, "10", "0 ( 0.0%)") + logs("-24.8491", "-24.8491", "-24.8491") +
         edges("abc.bif", 0, 0, 1),
     compared_err("abc_rev.net", "abc.bif", 3, "abc.tab", "10")},
    {"bif_reference_of_a_possibilistic_network", {"-c", "abc.bif", "abc_poss.net", "abc.tab"}, "", 9, "",
     START + reading("abc_poss.net", 3) + reading_table("abc.tab", 3, "10") + evaluating("10") +
         "reading abc.bif ... \nabc.bif:2: 'possnet' expected instead of 'network'" +
         fail("parse error(s) on file abc.bif")},
    {"bif_errors", {"bad.bif", "abc.tab"}, "", 9, "",
     START + "reading bad.bif ... \nbad.bif:6: duplicate variable 'A'\nbad.bif:10: invalid number '-0.5'"
             "\nbad.bif:12: unknown variable 'B'" + fail("parse error(s) on file bad.bif")},
    {"bif_cycle", {"cycle.bif", "abc.tab"}, "", 9, "",
     START + "reading cycle.bif ... \ncycle.bif:9: directed cycle through variable 'A'" +
         fail("parse error(s) on file cycle.bif")},
};
INSTANTIATE_TEST_SUITE_P(Bif, NetscoreRun, ::testing::ValuesIn(BIF_INPUT),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
