// End-to-end tests of what a new user meets first: the warning of a Laplace
// correction on probabilities, the counts of the progress messages, the
// null value word NA of CSV tables, the standard input's name in the
// messages and the --help text, and the name of depmeter's result file.
// Each case runs the real program in data/usability and compares exit
// status, standard output and standard error (times masked).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/support/run_program.h"
#include "modelkit/version.h"

namespace {

const std::string DATA = TEST_DATA_DIR "/usability";

std::string banner(const std::string& program)
{
    const char* what = program == "depmeter"  ? "measure strength of (conditional) (in)dependences"
                       : program == "netconv" ? "network distributions estimated from a table"
                                              : "probabilistic/possibilistic network evaluation";
    return program + " - " + what + "\n" + VERSION_LINE + "\n";
}

std::string exe(const std::string& program)
{
    if (program == "depmeter") return DEPMETER_EXE;
    if (program == "netscore") return NETSCORE_EXE;
    return NETCONV_EXE;
}

// The report of the network A -> B on ab.tab (ten records).
std::string ab_report(const std::string& net, const std::string& table, const std::string& loglik)
{
    return "evaluation of " + net + " on " + table + ":\n"
           "number of attributes : 2\n"
           "number of conditions : 1\n"
           "number of parameters : 3\n"
           "number of tuples     : 10\n"
           "impossible tuples    : 0 ( 0.0%)\n"
           "log(average prob.)   : " + loglik + "\n"
           "log(minimum prob.)   : " + loglik + "\n"
           "log(maximum prob.)   : " + loglik + "\n";
}

// The network A -> B fitted: the entries of prob(A) and the rows of B.
std::string fitted_ab(const std::string& a, const std::string& b_a1, const std::string& b_a2)
{
    return "dom(A) = { a1, a2 };\n"
           "dom(B) = { b1, b2 };\n"
           "\n"
           "probnet = {\n"
           "  prob(A) = { " + a + " };\n"
           "  prob(B | A) = {\n"
           "    a1: { " + b_a1 + " },\n"
           "    a2: { " + b_a2 + " } };\n"
           "};\n";
}

const std::string LAPLACE_ON_A =
    "netscore: warning: -L0.5 on distributions given as probabilities (A): the correction is meant for counts\n";

struct UsabilityCase {
    const char* label;
    const char* program;
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string out;
    std::string err;
};

void PrintTo(const UsabilityCase& c, std::ostream* os) { *os << c.label; }

class Usability : public ::testing::TestWithParam<UsabilityCase> {};

TEST_P(Usability, StatusOutputAndMessages)
{
    const UsabilityCase& c = GetParam();
    ProgramResult r = run_program(exe(c.program), c.program, c.args, c.input, DATA);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(mask_times(r.err), c.err);
}

std::vector<UsabilityCase> cases()
{
    return {
        // -L on distributions given as probabilities: a warning that names
        // them (also with -q), and the run goes on with the correction.
        {"laplace_on_probabilities_warns", "netscore", {"-L0.5", "mixed.net", "ab.tab"}, "", 0,
         ab_report("mixed.net", "ab.tab", "-11.8013"),
         banner("netscore") + "reading mixed.net ... [2 attribute(s)] done [#s].\n" + LAPLACE_ON_A +
             "reading ab.tab ... [2 attribute(s), 10 tuple(s)] done [#s].\n"
             "evaluating tuples ... [10 tuple(s)] done [#s].\n"
             "writing <stdout> ... done [#s].\n"},
        {"laplace_on_bif_warns_quiet_too", "netscore", {"-q", "-L1", "probs.bif", "ab.tab"}, "", 0,
         ab_report("probs.bif", "ab.tab", "-12.7196"),
         "netscore: warning: -L1 on distributions given as probabilities (A, B): the correction is meant for "
         "counts\n"},
        {"laplace_on_counts_is_silent", "netscore", {"-q", "-L0.5", "counts.net", "ab.tab"}, "", 0,
         ab_report("counts.net", "ab.tab", "-11.7521"), ""},
        {"probabilities_without_laplace_are_silent", "netscore", {"-q", "probs.bif", "ab.tab"}, "", 0,
         ab_report("probs.bif", "ab.tab", "-11.6828"), ""},
        // Progress counts: a whole total weight with all its digits, a
        // fractional one as before.
        {"whole_weight_in_full", "depmeter", {"-n", "ab.dom", "whole.wtab", "-"}, "", 0, "I(A, B) = 0.918296;\n",
         banner("depmeter") + "reading ab.dom ... [2 attribute(s)] done [#s].\n"
                              "reading whole.wtab ... [2 attribute(s), 2/3000000 tuple(s)] done [#s].\n"
                              "reducing table ... [2 attribute(s), 2/3000000 tuple(s)] done [#s].\n"
                              "writing <stdout> ... done.\n"},
        {"fractional_weight_as_before", "depmeter", {"-n", "ab.dom", "half.wtab", "-"}, "", 0,
         "I(A, B) = 0.918296;\n",
         banner("depmeter") + "reading ab.dom ... [2 attribute(s)] done [#s].\n"
                              "reading half.wtab ... [2 attribute(s), 2/1.5 tuple(s)] done [#s].\n"
                              "reducing table ... [2 attribute(s), 2/1.5 tuple(s)] done [#s].\n"
                              "writing <stdout> ... done.\n"},
        {"netscore_whole_weight_in_full", "netscore", {"-n", "counts.net", "whole.wtab"}, "", 0,
         "evaluation of counts.net on whole.wtab:\n"
         "number of attributes : 2\n"
         "number of conditions : 1\n"
         "number of parameters : 3\n"
         "number of tuples     : 3e+06\n"
         "impossible tuples    : 0 ( 0.0%)\n"
         "log(average prob.)   : -3.10109e+06\n"
         "log(minimum prob.)   : -3.10109e+06\n"
         "log(maximum prob.)   : -3.10109e+06\n",
         banner("netscore") + "reading counts.net ... [2 attribute(s)] done [#s].\n"
                              "reading whole.wtab ... [2 attribute(s), 2/3000000 tuple(s)] done [#s].\n"
                              "evaluating tuples ... [2/3000000 tuple(s)] done [#s].\n"
                              "writing <stdout> ... done [#s].\n"},
        // With --csv, NA is an unknown value unless --na says otherwise:
        // (red, ?), (?, big), (red, big), (blue, small), (x, small).
        {"csv_na_unknown_by_default", "depmeter", {"-q", "--auto", "--csv", "na.csv", "-"}, "", 0,
         "I(colour, size) = 0.918296;\n", ""},
        {"csv_empty_na_list_makes_na_a_value", "depmeter", {"-q", "--auto", "--csv", "--na=", "na.csv", "-"}, "", 0,
         "I(colour, size) = 1.12193;\n", ""},
        {"csv_na_list_replaces_na", "depmeter", {"-q", "--auto", "--csv", "--na=x", "na.csv", "-"}, "", 0,
         "I(colour, size) = 1;\n", ""},
        // A CSV file read without --csv: names with their quotes (and NA a
        // value) get a warning with the hint; a failed read the hint line.
        {"quoted_names_without_csv_warn", "depmeter", {"-q", "--auto", "na.csv", "-"}, "", 0,
         "I(\"colour\", \"size\") = 1.12193;\n",
         "depmeter: warning: attribute names with their double quotes, such as \"colour\" (a CSV file? try "
         "--csv)\n"},
        {"quoted_header_failing_hints_csv", "netscore", {"-q", "counts.net", "quoted.tab"}, "", 17, "",
         "\nnetscore: quoted.tab:1(2): missing attribute 'A'\n(a CSV file? try --csv)\n"},
        {"csv_name_failing_hints_csv", "depmeter", {"-q", "ab.dom", "names.csv", "-"}, "", 18, "",
         "\ndepmeter: names.csv:2(2): wrong number of fields/columns\n(a CSV file? try --csv)\n"},
        {"csv_name_read_with_csv_has_no_hint", "depmeter", {"-q", "--csv", "ab.dom", "names.csv", "-"}, "", 0,
         "I(A, B) = 1;\n", ""},
        {"plain_table_failing_has_no_hint", "netscore", {"-q", "counts.net", "fields.tab"}, "", 18, "",
         "\nnetscore: fields.tab:2(2): wrong number of fields/columns\n"},
        // The network and table files of netscore and netconv name the
        // standard input by the empty word: "-" is a file name.
        {"dash_is_a_file_name", "netscore", {"-q", "counts.net", "-"}, "", 2, "",
         "\nnetscore: cannot open file -: No such file or directory (standard input is named '')\n"},
        {"empty_word_is_the_standard_input", "netscore", {"-q", "counts.net", ""}, "A B\na1 b1\n", 0,
         "evaluation of counts.net on <stdin>:\n"
         "number of attributes : 2\n"
         "number of conditions : 1\n"
         "number of parameters : 3\n"
         "number of tuples     : 1\n"
         "impossible tuples    : 0 ( 0.0%)\n"
         "log(average prob.)   : -0.693147\n"
         "log(minimum prob.)   : -0.693147\n"
         "log(maximum prob.)   : -0.693147\n",
         ""},
        {"netconv_dash_is_a_file_name", "netconv", {"fit", "-q", "-", "ab.tab", "-"}, "", 2, "",
         "\nnetconv: cannot open file -: No such file or directory (standard input is named '')\n"},
        // A value error names its attribute with the declared values; an
        // unknown attribute the nearest declared name.
        {"value_error_names_attribute_and_domain", "depmeter", {"-q", "sex.dom", "sex.tab", "-"}, "", 20, "",
         "\ndepmeter: sex.tab:3(1): invalid value 'male' for attribute Sex (declared: Male, Female)\n"},
        {"unknown_attribute_suggests_nearest", "depmeter", {"-q", "typo.dom", "sex.tab", "-"}, "", 9, "",
         "\ntypo.dom:3: unknown attribute 'Survivd' (did you mean 'Survived'?)"
         "\ndepmeter: parse error(s) on file typo.dom\n"},
        // The TSV list of conditions quotes a name with a comma (and one
        // that begins with a quote) as CSV does: "a,b","""q" read as one
        // CSV record is a,b and "q; the TSV field quotes it once more.
        {"tsv_conditions_quote_names_with_commas", "depmeter",
         {"-q", "-f\\t", "--format=tsv", "comma.dom", "comma.tab", "-"}, "", 0,
         "measure\ta\tb\tconditions\tvalue\tweight\n"
         "infgain\tX\tY\t\"\"\"a,b\"\",\"\"\"\"\"\"q\"\"\"\t0\t3\n"
         "infgain\tX\tY\t\"\"\"\"\"\"\"q\"\"\"\t0\t3\n",
         ""},
        {"json_conditions_keep_names_whole", "depmeter", {"-q", "-f\\t", "--format=json", "comma.dom", "comma.tab", "-"},
         "", 0,
         "{\"measure\":\"infgain\",\"a\":\"X\",\"b\":\"Y\",\"conditions\":[\"a,b\",\"\\\"q\"],\"value\":0,\"weight\":3}\n"
         "{\"measure\":\"infgain\",\"a\":\"X\",\"b\":\"Y\",\"conditions\":[\"\\\"q\"],\"value\":0,\"weight\":3}\n",
         ""},
        // netconv fit --missing: unknown values spread over the values (the
        // default) or skipped family by family (the available cases).
        {"fit_spreads_unknown_values_by_default", "netconv", {"fit", "-q", "counts.net", "unknown.tab", "-"}, "", 0,
         fitted_ab("a1: 0.6428571428571429, a2: 0.35714285714285715", "b1: 0.6666666666666666, b2: 0.3333333333333333",
                   "b1: 0.4, b2: 0.6"),
         ""},
        {"fit_missing_spread", "netconv", {"fit", "-q", "--missing=spread", "counts.net", "unknown.tab", "-"}, "", 0,
         fitted_ab("a1: 0.6428571428571429, a2: 0.35714285714285715", "b1: 0.6666666666666666, b2: 0.3333333333333333",
                   "b1: 0.4, b2: 0.6"),
         ""},
        {"fit_missing_skip_counts_available_cases", "netconv",
         {"fit", "-q", "--missing", "skip", "counts.net", "unknown.tab", "-"}, "", 0,
         fitted_ab("a1: 0.6666666666666666, a2: 0.3333333333333333", "b1: 0.6666666666666666, b2: 0.3333333333333333",
                   "b1: 0, b2: 1"),
         ""},
        // a2 occurs only with B unknown: its row of B has no case, uniform
        {"fit_missing_skip_row_without_cases_uniform", "netconv",
         {"fit", "-q", "--missing=skip", "counts.net", "onlyunknown.tab", "-"}, "", 0,
         fitted_ab("a1: 0.75, a2: 0.25", "b1: 0.6666666666666666, b2: 0.3333333333333333", "b1: 0.5, b2: 0.5"), ""},
        // em: "? b1" can only be a1 (b1 never follows a2), and B given a1
        // settles at (3 + p) / 5 = p, 0.75.
        {"fit_missing_em_maximises_the_likelihood", "netconv",
         {"fit", "-q", "--missing=em", "counts.net", "unknown.tab", "-"}, "", 0,
         fitted_ab("a1: 0.7142857142857143, a2: 0.2857142857142857", "b1: 0.7499733333333334, b2: 0.2500266666666667",
                   "b1: 0, b2: 1"),
         ""},
        {"fit_missing_em_iterations_on_the_progress_line", "netconv",
         {"fit", "--missing=em", "--max-iter=2", "counts.net", "unknown.tab", "-"}, "", 0,
         fitted_ab("a1: 0.7142857142857143, a2: 0.2857142857142857", "b1: 0.7466666666666667, b2: 0.2533333333333333",
                   "b1: 0, b2: 1"),
         banner("netconv") + "reading counts.net ... [2 attribute(s)] done [#s].\n"
                             "reading unknown.tab ... [2 attribute(s), 7 tuple(s)] done [#s].\n"
                             "fitting distributions ... [7 tuple(s)] [iteration 1: log-likelihood -6.53956] "
                             "[iteration 2: log-likelihood -6.44011] done [#s].\n"
                             "writing <stdout> ... done [#s].\n"},
        {"fit_missing_other_value_refused", "netconv", {"fit", "-q", "--missing=fast", "counts.net", "unknown.tab", "-"},
         "", 13, "", "\nnetconv: invalid value 'fast' for option --missing (need spread, skip or em)\n"},
        {"fit_missing_skip_not_possibilistic", "netconv",
         {"fit", "-q", "--missing=skip", "poss.pnet", "unknown.tab", "-"}, "", 13, "",
         "\nnetconv: invalid value 'skip' for option --missing (need spread for a possibilistic network)\n"},
        // A header column near the name of an attribute without a column.
        {"missing_column_names_nearest_header_field", "netscore", {"-q", "counts.net", "lower.tab"}, "", 17, "",
         "\nnetscore: lower.tab:1(2): missing attribute 'A' (is it the column 'a'?)\n"},
        {"missing_column_without_near_field", "netscore", {"-q", "counts.net", "na.csv"}, "", 17, "",
         "\nnetscore: na.csv:1(2): missing attribute 'A'\n(a CSV file? try --csv)\n"},
        // A reference network over other attributes: one summary line.
        {"reference_of_other_attributes_summarised", "netscore", {"-q", "-c", "other.net", "counts.net", "ab.tab"}, "",
         9, "",
         "\nother.net: the attributes differ from the network's: 6 not in the network (C, D, E, F, G, ...)"
         "\nnetscore: parse error(s) on file other.net\n"},
        {"reference_lacking_attributes_summarised", "netscore", {"-q", "-c", "lessab.net", "counts.net", "ab.tab"}, "",
         9, "",
         "\nlessab.net: the attributes differ from the network's: 1 of the network without a distribution (B)"
         "\nnetscore: parse error(s) on file lessab.net\n"},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, Usability, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<UsabilityCase>& info) {
                             return case_name(info.param.label);
                         });

// The --help lines of the file arguments say how the standard streams are
// named; the usage text of no arguments keeps its lines.
TEST(UsabilityHelp, FileArgumentsNameTheStandardStreams)
{
    struct Expect {
        const char* program;
        std::vector<std::string> args;
        std::vector<std::string> lines;
    };
    const std::vector<Expect> expects = {
        {"netscore",
         {"--help"},
         {"netfile  file containing network structure to evaluate ('' is the standard input, - a file)\n",
          "hdrfile  file containing table header (field names) ('' or - is the standard input)\n",
          "tabfile  table file to read (field names in first record) ('' is the standard input, - a file)\n",
          "outfile  file to write evaluation results to (none, '' or - is the standard output)\n",
          "-c <fn>  compare to reference network in file <fn> ('' or - is the standard input)\n"}},
        {"netconv",
         {"fit", "--help"},
         {"netfile  network structure (BIF or description; distributions ignored) ('' is the standard input, - a "
          "file)\n",
          "tabfile  table file to read (field names in first record) ('' is the standard input, - a file)\n"}},
        {"netconv",
         {"draw", "--help"},
         {"netfile  network to draw (BIF or description language) ('' is the standard input, - a file)\n",
          "outfile  file to write the Graphviz DOT graph to ('' or - is the standard output)\n"}},
        {"depmeter", {"--help"}, {"outfile  file to write results to\n"}},
    };
    for (const Expect& e : expects) {
        ProgramResult r = run_program(exe(e.program), e.program, e.args, "", DATA);
        EXPECT_EQ(r.status, 0) << e.program;
        for (const std::string& line : e.lines) EXPECT_NE(r.out.find(line), std::string::npos) << line;
        EXPECT_EQ(r.out.find("(optional)"), std::string::npos) << e.program;
    }
    ProgramResult usage = run_program(NETSCORE_EXE, "netscore", {}, "", DATA);
    EXPECT_NE(usage.out.find("netfile  file containing network structure to evaluate\n"), std::string::npos);
    EXPECT_EQ(usage.out.find("standard input"), std::string::npos);
}

} // namespace
