// End-to-end tests of the depmeter program: command line, messages, exit
// statuses and result lines, run on the fixture files in data/depmeter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "modelkit/version.h"

namespace {

// The program runs with this directory as its working directory, so cases name fixtures as bare
// words such as four.tab and the messages show them just as short. A path with the directory in it
// would appear in the messages and break the comparisons.
const std::string DATA = std::string(TEST_DATA_DIR) + "/depmeter";

// It has no line end of its own: a refusal from the option scan follows directly and brings the
// line break with it. BANNER must stay above START, because strings in one source file are
// initialised in the order of their definitions.
const std::string BANNER =
    std::string("depmeter - measure strength of (conditional) (in)dependences\n") + VERSION_LINE;
// The banner with the line end written after a successful validation.
const std::string START = BANNER + "\n";

// The leading line break closes whatever line the program was on. After BANNER it ends the banner
// line, after an unfinished "reading x ... " it ends that line, and after START, where the line is
// already closed, it shows as an empty line. With -q, where progress is silent, the expected text
// still begins with it.
std::string fail(const std::string& text) { return "\ndepmeter: " + text + "\n"; }

// The line after "wrong number of arguments".
const std::string EXPECTED = "expected: depmeter [options] domfile [-d|-h hdrfile] tabfile outfile "
                             "(depmeter without arguments shows the usage)\n";

// Builds the message for a domain file that was read completely. Cases that fail inside the domain
// file spell out "reading x ... " by hand instead, since the bracketed part is missing there.
std::string domains(const std::string& name, int atts, int queries = 0)
{
    // For four.q.dom with 4 attributes and 4 queries this gives "reading four.q.dom ... [4
    // attribute(s), 4 queries] done [#s]." and a line end.
    std::string s = "reading " + name + " ... [" + std::to_string(atts) + " attribute(s)";
    // Zero queries add nothing, so a plain domain file ends its bracket after the attributes; one
    // query has its own singular form.
    if (queries == 1) s += ", 1 query";
    if (queries > 1) s += ", " + std::to_string(queries) + " queries";
    // The # stands where the program writes a time. mask_times puts the received text into the
    // same form before the comparison, so the expected text must carry the mark and not a number.
    return s + "] done [#s].\n";
}

// Gives the bracket and the ending shared by the reading and reducing messages, without the words
// in front. The count table cases call it directly, because a -N run reports no reduction step.
std::string counts(int atts, int tuples, const std::string& weight)
{
    // The weight comes as text and is compared as text with the tuple count. 12 tuples of weight
    // "12" print "12 tuple(s)", while 10 tuples of weight "12" print "10/12 tuple(s)". A weight
    // written "12.0" would count as different.
    std::string s = "[" + std::to_string(atts) + " attribute(s), " + std::to_string(tuples);
    if (weight != std::to_string(tuples)) s += "/" + weight;
    return s + " tuple(s)] done [#s].\n";
}

// The table and reduction messages; the total weight is shown where it
// differs from the number of tuples (weight empty: the number of records).
std::string table(const std::string& name, int atts, int tuples, int reduced,
                  std::string weight = "")
{
    // This must happen before the first call of counts, since the same weight serves both
    // messages: merging equal records lowers the number of tuples but keeps their total weight.
    if (weight.empty()) weight = std::to_string(tuples);
    // With 12 records, 10 of them distinct, the first message shows "12 tuple(s)" and the second
    // "10/12 tuple(s)". For onerecord.wtab, with weight "5", they show "2/5" and "1/5".
    return "reading " + name + " ... " + counts(atts, tuples, weight) + "reducing table ... " +
           counts(atts, reduced, weight);
}

// The text stops before the outcome, so a caller adds DONE when the results were written or
// fail(...) when opening or writing the file went wrong.
std::string writing(const std::string& name = "<stdout>") { return "writing " + name + " ... "; }
// Unlike the reading and reducing messages, the end of writing carries no time, so there is
// nothing here to mask.
const std::string DONE = "done.\n";

// The usual progress of a run on four attributes and the 12 records of four.tab.
std::string four_run(const std::string& dom, int queries)
{
    // The table part is fixed, so this fits runs that read four.tab without -n and without a
    // separate header. It holds whatever the options do to the results: the -k0 cases expect these
    // same messages next to an empty output. For domains read from the standard input the name is
    // passed as <stdin>.
    return START + domains(dom, 4, queries) + table("four.tab", 4, 12, 10) + writing() + DONE;
}

// Results of the four queries in four.q.dom, in their order there. Numbers have six significant
// digits without trailing zeros: 0.19570962879973136 rounds to 0.195710 and prints as 0.19571.
// Runs that reach the same data by another way, such as a header file, weights or other
// separators, are held to this same text.
const std::string Q_INFGAIN = "I(A, B) = 0.349978;\n"
                              "I(A, B | C) = 0.374185;\n"
                              "I(A, C | D, B) = 0.174989;\n"
                              "I(B, D) = 0.19571;\n";
// The same four queries under another measure. The left sides match Q_INFGAIN and the numbers
// differ, so a run that ignored -e would fail.
const std::string Q_CHI2 = "I(A, B) = 0.444444;\n"
                           "I(A, B | C) = 0.444444;\n"
                           "I(A, C | D, B) = 0.180556;\n"
                           "I(B, D) = 0.257143;\n";
// Without queries the program pairs the attributes itself: four attributes give 4 * 3 / 2 = 6
// pairs, the first attribute changing slowest. The values for A, B and for B, D must agree with
// those in Q_INFGAIN, since both come from four.tab.
const std::string GEN0 = "I(A, B) = 0.349978;\n"
                         "I(A, C) = 0.125815;\n"
                         "I(A, D) = 0.0207208;\n"
                         "I(B, C) = 0.459148;\n"
                         "I(B, D) = 0.19571;\n"
                         "I(C, D) = 0.042776;\n";
// One condition adds each pair with each of the two attributes left over, 6 * 2 = 12 lines, after
// the unconditional ones. It is built from GEN0, so it must be defined below it, and a changed
// value there carries over to -c1 and -c2.
const std::string GEN1 = GEN0 + "I(A, B | C) = 0.374185;\n"
                                "I(A, B | D) = 0.40805;\n"
                                "I(A, C | B) = 0.150022;\n"
                                "I(A, C | D) = 0.249705;\n"
                                "I(A, D | B) = 0.078793;\n"
                                "I(A, D | C) = 0.144611;\n"
                                "I(B, C | A) = 0.483356;\n"
                                "I(B, C | D) = 0.470957;\n"
                                "I(B, D | A) = 0.253782;\n"
                                "I(B, D | C) = 0.207519;\n"
                                "I(C, D | A) = 0.166667;\n"
                                "I(C, D | B) = 0.0545852;\n";
// Two conditions use up the four attributes, so each pair has one line and the total is 6 + 12 + 6
// = 24. Conditions are listed from the last attribute back, "D, C" and not "C, D". No third
// condition is left to add, which is why the -c9 case expects this same text.
const std::string GEN2 = GEN1 + "I(A, B | D, C) = 0.333333;\n"
                                "I(A, C | D, B) = 0.174989;\n"
                                "I(A, D | C, B) = 0.103759;\n"
                                "I(B, C | D, A) = 0.396241;\n"
                                "I(B, D | C, A) = 0.166667;\n"
                                "I(C, D | B, A) = 0.0795515;\n";

// Expected on standard output with status 0 and nothing on standard error, so the version line is
// part of this text and does not come from BANNER. The doubled backslashes mean that the program
// prints the separator defaults as escapes, a backslash and a letter, and not as the control
// characters themselves.
const std::string USAGE =
    "usage: depmeter [options] domfile [-d|-h hdrfile] tabfile outfile\n"
    "measure strength of (conditional) (in)dependences\n" +
    std::string(VERSION_LINE) + "\n" +
    "-m       possibilistic mode (default: probabilistic)\n"
    "-e#      evaluation measure (default: infgain/spcgain)\n"
    "-!       print a list of evaluation measures\n"
    "-p#      parameter for evaluation measure wdiff\n"
    "-w       distribute tuple weight for unknown values\n"
    "-c#      maximum number of conditions           (default: 0)\n"
    "-k#      maximum number of parallel tests       (default: 32)\n"
    "-o#      significant digits for number output   (default: 6)\n"
    "-n       number of occurrences in last field\n"
    "-r#      record     separators                  (default: \"\\n\")\n"
    "-f#      field      separators                  (default: \" \\t,\")\n"
    "-b#      blank      characters                  (default: \" \\t\\r\")\n"
    "-u#      null value characters                  (default: \"?*\")\n"
    "-C#      comment    characters                  (default: \"#\")\n"
    "domfile  file containing domain descriptions (in topological order)\n"
    "-d       use default header (field names = field numbers)\n"
    "-h       read table header  (field names) from hdrfile\n"
    "hdrfile  file containing table header (field names)\n"
    "tabfile  table file to read (field names in first record)\n"
    "outfile  file to write results to\n";

// Goes to standard output while the banner goes to standard error, so the two are compared apart.
// wdiff and chi2 stand in both blocks because a name is looked up within the chosen mode: -m with
// infgain or ginisym is refused, though both are listed for the other mode.
const std::string LISTING = "\nlist of evaluation measures (option -e#)\n"
                            "measures for probabilistic mode\n"
                            "  name       measure\n"
                            "  infgain    information gain\n"
                            "  infsgr1    symmetric information gain ratio 1\n"
                            "  infsgr2    symmetric information gain ratio 2\n"
                            "  qigain     quadratic information gain\n"
                            "  qisgr1     symmetric quad. info. gain ratio 1\n"
                            "  qisgr2     symmetric quad. info. gain ratio 2\n"
                            "  ginisym    symmetric Gini index\n"
                            "  wdiff      sum of weighted differences\n"
                            "  chi2       chi^2 measure\n"
                            "  chi2nrm    normalized chi^2 measure\n"
                            "\nmeasures for possibilistic mode\n"
                            "  name       measure\n"
                            "  spcgain    specificity gain\n"
                            "  spcsgr1    symmetric specificity gain ratio 1\n"
                            "  spcsgr2    symmetric specificity gain ratio 2\n"
                            "  wdiff      sum of weighted differences\n"
                            "  chi2       possibilistic chi^2 measure\n"
                            "  mutspc     mutual specificity\n";

// Supplies a fixture's bytes as standard input, so that reading from a file and from <stdin> can
// be held to the same results with the name in the messages as the difference.
std::string read_data(const std::string& name) { return read_file(DATA + "/" + name); }

// One run of the program with everything it must produce. The fields are filled by position in the
// lists below, so their order here cannot change without changing each list.
struct Case {
    // Becomes the last part of the test's name, so it may hold letters, digits and underscores and
    // must be unique within its list. The pointer is kept without a copy; string literals, as used
    // here, live long enough.
    const char* name;
    // The words after the program name, one element per word: "-e", "chi2" and "-echi2" are
    // different inputs, and several cases depend on that difference.
    std::vector<std::string> args;
    std::string input; // standard input
    int status;
    // Compared byte for byte, without masking, since results hold no times.
    std::string out;
    // Holds # in place of times, as domains and counts write it.
    std::string err;
};

// GoogleTest finds this function by the argument's type, so it has to stay in the namespace of
// Case. Without it a failure would show the bytes of the structure in place of the case's name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Holds no state; it ties the test body to the parameter type, so that the three lists further
// down can share one body.
class DepmeterRun : public ::testing::TestWithParam<Case> {};

// The three checks are EXPECT and not ASSERT: when a run goes wrong, the status, the output and
// the messages are reported together, and the message text usually explains the status.
TEST_P(DepmeterRun, StatusOutputAndMessages)
{
    const Case& c = GetParam();
    // The second argument is the word the program sees as its own name. It has to be "depmeter",
    // because BANNER and fail expect that word in the messages.
    ProgramResult r = run_program(DEPMETER_EXE, "depmeter", c.args, c.input, DATA);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    // Masking is applied to the received text alone; the expected one already has the marks.
    EXPECT_EQ(mask_times(r.err), c.err);
}

// A measure on a two-attribute data set: one generated query I(A, B).
Case measure_case(const char* name, std::vector<std::string> args, const std::string& dom,
                  const std::string& tab, const std::string& table_msg, const std::string& value)
{
    // args is a copy, so the caller's options stay in front and the files are added behind them.
    // For wdiff_p1 the words become -p1 -ewdiff poss.dom diag.tab and "-" for standard output.
    args.push_back(dom);
    args.push_back(tab);
    args.push_back("-");
    // The domain file has two attributes and no queries, so the program generates exactly one pair
    // and the output is a single line. table_msg comes from the caller because the record counts
    // and weights differ from table to table.
    return {name, args, "", 0, "I(A, B) = " + value + ";\n",
            START + domains(dom, 2) + table_msg + writing() + DONE};
}

// An integer option's word whose number does not fit an int: status 13.
Case int_refused(const char* name, const char* word, const char* option, const char* value)
{
    // word is what is passed, while option and value are the parts the message must name:
    // "-mk2147483648" is reported as -k with 2147483648, one above the largest int. On the other
    // side -0x80000001 is -2147483649, one below the smallest, and is quoted as it was typed. The
    // message follows BANNER and not START, as the refusal comes before validation is complete.
    return {name, {word, "four.dom", "four.tab", "-"}, "", 13, "",
            BANNER + fail(std::string("invalid value '") + value + "' for option " + option +
                          " (need an integer from -2147483648 to 2147483647)")};
}

// Cases decided by the command line. Apart from the last, which runs through to GEN0, they end
// before a file is opened, so no "reading" message may appear. The statuses tell the causes apart:
// 5 for standard input used twice, 6 for an unknown option, 7 for a missing argument, 8 for a
// wrong number of arguments, 10 for an unknown measure and 13 for an invalid number.
std::vector<Case> front_end_cases()
{
    // Order within the words matters. -! ends the scan at once, so the -x and the surplus words
    // after it go unnoticed; in four_arguments the surplus word stands before -! and is refused
    // first. A bare -e takes whatever word follows, so "-e", "-m" looks for a measure named -m. -c
    // takes nothing from the next word, so "-c", "four.dom" is a plain run with the default of no
    // conditions.
    return {
        {"usage", {}, "", 0, USAGE, ""},
        {"listing", {"-!"}, "", 0, LISTING, BANNER + "\n"},
        {"listing_ends_scan", {"-m", "-!", "-x", "a", "b", "c", "d"}, "", 0, LISTING, BANNER + "\n"},
        {"unknown_option", {"-x", "four.dom", "four.tab", "-"}, "", 6, "",
         BANNER + fail("unknown option -x")},
        {"unknown_option_in_word", {"-mwz"}, "", 6, "", BANNER + fail("unknown option -z")},
        {"missing_optarg", {"four.dom", "four.tab", "-", "-e"}, "", 7, "",
         BANNER + fail("missing option argument for -e")},
        {"two_arguments", {"four.dom", "four.tab"}, "", 8, "", BANNER + fail("wrong number of arguments") + EXPECTED},
        {"four_arguments", {"four.dom", "four.tab", "-", "x", "-!"}, "", 8, "",
         BANNER + fail("wrong number of arguments") + EXPECTED},
        {"stdin_dom_and_table", {"-", "-", "out"}, "", 5, "",
         BANNER + fail("double assignment of standard input")},
        {"stdin_header_and_table", {"-h", "-", "four.dom", "", "-"}, "", 5, "",
         BANNER + fail("double assignment of standard input")},
        {"stdin_empty_header_and_dom", {"-h", "", "", "four.tab", "-"}, "", 5, "",
         BANNER + fail("double assignment of standard input")},
        {"measure_of_other_mode", {"-m", "-einfgain", "four.dom", "four.tab", "-"}, "", 10, "",
         BANNER + fail("unknown evaluation measure infgain")},
        {"ginisym_possibilistic", {"-m", "-e", "ginisym", "four.dom", "four.tab", "-"}, "", 10, "",
         BANNER + fail("unknown evaluation measure ginisym")},
        {"measure_letter_case", {"-eInfgain", "four.dom", "four.tab", "-"}, "", 10, "",
         BANNER + fail("unknown evaluation measure Infgain")},
        {"measure_with_suffix", {"-echi2x", "four.dom", "four.tab", "-"}, "", 10, "",
         BANNER + fail("unknown evaluation measure chi2x")},
        {"pending_takes_dash_word", {"-e", "-m", "four.dom", "four.tab", "-"}, "", 10, "",
         BANNER + fail("unknown evaluation measure -m")},
        // -p must be a finite number >= 0, whatever the measure.
        {"parameter_negative", {"-p-1", "four.dom", "four.tab", "-"}, "", 13, "",
         BANNER + fail("invalid value '-1' for option -p (need a finite number >= 0)")},
        {"parameter_nan", {"-ewdiff", "-pnan", "four.dom", "four.tab", "-"}, "", 13, "",
         BANNER + fail("invalid value 'nan' for option -p (need a finite number >= 0)")},
        {"parameter_infinite", {"-mpinf", "four.dom", "four.tab", "-"}, "", 13, "",
         BANNER + fail("invalid value 'inf' for option -p (need a finite number >= 0)")},
        {"parameter_beyond_double", {"-p1e999", "four.dom", "four.tab", "-"}, "", 13, "",
         BANNER + fail("invalid value '1e999' for option -p (need a finite number >= 0)")},
        // Integer options beyond the range of int are refused, not cut to it.
        int_refused("conditions_beyond_int", "-c99999999999", "-c", "99999999999"),
        int_refused("parallel_beyond_int", "-mk2147483648", "-k", "2147483648"),
        int_refused("digits_below_int", "-o-0x80000001", "-o", "-0x80000001"),
        int_refused("hex_digits_beyond_long", "-o0xffffffffffffffffff", "-o", "0xffffffffffffffffff"),
        // -c takes no number from the next word: "1" becomes the domain file.
        // A number given as the next word is refused with the right form.
        {"number_not_from_next_word", {"-c", "1", "four.dom", "four.tab"}, "", 13, "",
         BANNER + fail("option -c takes its number in the same word: -c1, not -c 1")},
        {"letter_without_number_before_a_file", {"-c", "four.dom", "four.tab", "-"}, "", 0, GEN0,
         four_run("four.dom", 0)},
    };
}

// The one result line of a table of the attributes a and b.
std::string one_record(const std::string& measure, const std::string& weight)
{
    // The value is fixed at 0: with one distinct record each attribute has a single value and
    // neither tells anything about the other. The weight is what the cases really test, 2 for two
    // equal records and 5 for the weighted table, which must survive the reduction to one tuple.
    return "{\"measure\":\"" + measure + "\",\"a\":\"a\",\"b\":\"b\",\"conditions\":[],\"value\":0,\"weight\":" +
           weight + "}\n";
}

// Cases that get as far as the input files. The successful ones compare different routes to the
// same numbers: Q_INFGAIN is expected with several batch sizes, with weights, with a separate
// header and from standard input. The failing ones have no output, and their messages show how far
// the run came: an error within a file follows its unfinished "reading" message, and a write error
// follows the one for writing.
std::vector<Case> run_cases()
{
    // Common start of the runs that read four.dom without trouble and then go on to a table; the
    // outcome of the table is added to it.
    const std::string four_dom = START + domains("four.dom", 4);
    // Some cases belong together. newval.tab is accepted with four.dom, which has no queries, but
    // refused with status 20 for four.q.dom, whose domains are fixed. The count table's ten rows
    // have weights adding up to 12, the same 10 and 12 that four_run expects. The header D C B A
    // shows that columns are matched by name and not by position. In positions such as 3(5) the
    // record comes first and the field second, and a header in the table counts as record 1.
    return {
        {"queries_infgain", {"four.q.dom", "four.tab", "-"}, "", 0, Q_INFGAIN, four_run("four.q.dom", 4)},
        // -N: the count table of the records read, nothing evaluated
        {"count_table", {"-N", "four.q.dom", "four.tab", "-"}, "", 0,
         "modelkit-counts 1 10 44 4 10 12 15 140\nA,B,C,D,weight\n"
         "a0,b0,c0,d0,2\na0,b0,c0,d1,1\na0,b0,c1,d0,1\na0,b1,c1,d1,1\na1,b1,c2,d0,1\n"
         "a1,b1,c2,d1,2\na1,b0,c0,d0,1\na0,b0,c2,d0,1\na1,b1,c1,d1,1\na1,b1,c1,d0,1\n",
         START + domains("four.q.dom", 4, 4) + "reading four.tab ... " + counts(4, 12, "12") + writing() + DONE},
        // 1E-30 is written 1e-30, and 'e' separates fields here
        {"count_table_value_the_classes_cannot_carry", {"-N", "-f e", "mixed.dom", "tinyreal.tab", "-"}, "", 4, "",
         START + domains("mixed.dom", 4) + "reading tinyreal.tab ... " + counts(4, 2, "2") + writing() +
             fail("cannot write '1e-30' to the count table <stdout> with these character classes")},
        // Records that all reduce to one distinct record keep their weight
        // in every mode, also read back from a count table with -n.
        {"one_distinct_record", {"--auto", "--format=json", "onerecord.tab", "-"}, "", 0, one_record("infgain", "2"),
         START + table("onerecord.tab", 2, 2, 1) + writing() + DONE},
        {"one_distinct_record_poss", {"-m", "--auto", "--format=json", "onerecord.tab", "-"}, "", 0,
         one_record("spcgain", "2"), START + table("onerecord.tab", 2, 2, 1) + writing() + DONE},
        {"one_distinct_record_distributed", {"-w", "--auto", "--format=json", "onerecord.tab", "-"}, "", 0,
         one_record("infgain", "2"), START + table("onerecord.tab", 2, 2, 1) + writing() + DONE},
        {"one_distinct_record_poss_distributed", {"-mw", "--auto", "--format=json", "onerecord.tab", "-"}, "", 0,
         one_record("spcgain", "2"), START + table("onerecord.tab", 2, 2, 1) + writing() + DONE},
        {"one_distinct_record_weighted", {"-n", "--auto", "--format=json", "onerecord.wtab", "-"}, "", 0,
         one_record("infgain", "5"), START + table("onerecord.wtab", 2, 2, 1, "5") + writing() + DONE},
        {"one_distinct_record_weighted_poss", {"-mn", "--auto", "--format=json", "onerecord.wtab", "-"}, "", 0,
         one_record("spcgain", "5"), START + table("onerecord.wtab", 2, 2, 1, "5") + writing() + DONE},
        {"one_distinct_record_count_table", {"-N", "--auto", "onerecord.tab", "-"}, "", 0,
         "modelkit-counts 1 10 44 2 1 2 11 6\na,b,weight\nx,y,2\n",
         START + "reading onerecord.tab ... " + counts(2, 2, "2") + writing() + DONE},
        {"one_distinct_record_count_table_weighted", {"-N", "-n", "--auto", "onerecord.wtab", "-"}, "", 0,
         "modelkit-counts 1 10 44 2 1 5 11 6\na,b,weight\nx,y,5\n",
         START + "reading onerecord.wtab ... " + counts(2, 2, "5") + writing() + DONE},
        {"queries_ignore_c", {"-c2", "four.q.dom", "four.tab", ""}, "", 0, Q_INFGAIN,
         four_run("four.q.dom", 4)},
        {"queries_chi2", {"-e", "chi2", "four.q.dom", "four.tab", "-"}, "", 0, Q_CHI2,
         four_run("four.q.dom", 4)},
        {"queries_one_per_batch", {"-k1", "four.q.dom", "four.tab", "-"}, "", 0, Q_INFGAIN,
         four_run("four.q.dom", 4)},
        {"queries_batches_of_three", {"-k3", "four.q.dom", "four.tab", "-"}, "", 0, Q_INFGAIN,
         four_run("four.q.dom", 4)},
        {"queries_max_parallel_0", {"-k0", "four.q.dom", "four.tab", "-"}, "", 0, "",
         four_run("four.q.dom", 4)},
        {"queries_max_parallel_negative", {"-k-1", "four.q.dom", "four.tab", "-"}, "", 0, "",
         four_run("four.q.dom", 4)},
        {"generated_pairs", {"four.dom", "four.tab", "-"}, "", 0, GEN0, four_run("four.dom", 0)},
        {"generated_negative_c", {"-c-3", "four.dom", "four.tab", "-"}, "", 0, GEN0, four_run("four.dom", 0)},
        {"generated_c1", {"-c1", "four.dom", "four.tab", "-"}, "", 0, GEN1, four_run("four.dom", 0)},
        {"generated_c1_k1", {"-c1k1", "four.dom", "four.tab", "-"}, "", 0, GEN1, four_run("four.dom", 0)},
        {"generated_c1_k5", {"-k5", "-c1", "four.dom", "four.tab", "-"}, "", 0, GEN1, four_run("four.dom", 0)},
        {"generated_c2", {"-c2", "four.dom", "four.tab", "-"}, "", 0, GEN2, four_run("four.dom", 0)},
        {"generated_c_lowered", {"-c9", "-k7", "four.dom", "four.tab", "-"}, "", 0, GEN2,
         four_run("four.dom", 0)},
        {"generated_max_parallel_0", {"-k0", "-c1", "four.dom", "four.tab", "-"}, "", 0, "",
         four_run("four.dom", 0)},
        // Below 1, as with the queries of a domain file: nothing is evaluated.
        {"generated_max_parallel_negative", {"-k-1", "four.dom", "four.tab", "-"}, "", 0, "",
         four_run("four.dom", 0)},
        // More digits than a double holds print as 17.
        {"digits_beyond_17", {"-o2147483647", "four.q.dom", "four.tab", "-"}, "", 0,
         "I(A, B) = 0.34997757835164589;\nI(A, B | C) = 0.3741854163060887;\n"
         "I(A, C | D, B) = 0.17498878917582295;\nI(B, D) = 0.19570962879973136;\n",
         four_run("four.q.dom", 4)},
        {"digits", {"-o0x3", "four.q.dom", "four.tab", "-"}, "", 0,
         "I(A, B) = 0.35;\nI(A, B | C) = 0.374;\nI(A, C | D, B) = 0.175;\nI(B, D) = 0.196;\n",
         four_run("four.q.dom", 4)},
        {"weights", {"-n", "four.q.dom", "four.wtab", "-"}, "", 0, Q_INFGAIN,
         START + domains("four.q.dom", 4, 4) + table("four.wtab", 4, 10, 10, "12") + writing() +
             DONE},
        {"header_file", {"-h", "four.hdr", "four.q.dom", "four.data", "-"}, "", 0, Q_INFGAIN,
         START + domains("four.q.dom", 4, 4) + "reading four.hdr ... [4 attribute(s)] done [#s].\n" +
             table("four.data", 4, 12, 10) + writing() + DONE},
        {"header_file_with_d", {"-dhfour.hdr", "four.q.dom", "four.data", "-"}, "", 0, Q_INFGAIN,
         START + domains("four.q.dom", 4, 4) + "reading four.hdr ... [4 attribute(s)] done [#s].\n" +
             table("four.data", 4, 12, 10) + writing() + DONE},
        {"header_from_stdin", {"-h", "-", "four.q.dom", "four.data", "-"}, "D C B A\n", 0, Q_INFGAIN,
         START + domains("four.q.dom", 4, 4) + "reading <stdin> ... [4 attribute(s)] done [#s].\n" +
             table("four.data", 4, 12, 10) + writing() + DONE},
        {"default_header", {"-d", "num.dom", "num.tab", "-"}, "", 0,
         "I(1, 2) = 0.349978;\nI(1, 3) = 0.125815;\nI(1, 4) = 0.0207208;\n"
         "I(2, 3) = 0.459148;\nI(2, 4) = 0.19571;\nI(3, 4) = 0.042776;\n",
         START + domains("num.dom", 4) + table("num.tab", 4, 12, 10) + writing() + DONE},
        {"character_classes", {"-f;", "-C", "%", "four.q.dom", "chars.tab", "-"}, "", 0, Q_INFGAIN,
         START + domains("four.q.dom", 4, 4) + table("chars.tab", 4, 12, 10) + writing() + DONE},
        {"table_from_stdin", {"four.q.dom", "-", "-"}, read_data("four.tab"), 0, Q_INFGAIN,
         START + domains("four.q.dom", 4, 4) + table("<stdin>", 4, 12, 10) + writing() + DONE},
        {"domains_from_stdin", {"", "four.tab", "-"}, read_data("four.q.dom"), 0, Q_INFGAIN,
         four_run("<stdin>", 4)},
        {"unknown_values_skipped", {"four.q.dom", "unknown.tab", "-"}, "", 0,
         "I(A, B) = 0.459148;\nI(A, B | C) = 0;\nI(A, C | D, B) = 0;\nI(B, D) = 0.0817042;\n",
         START + domains("four.q.dom", 4, 4) + table("unknown.tab", 4, 8, 7) + writing() + DONE},
        {"unknown_values_spread", {"-w", "four.q.dom", "unknown.tab", "-"}, "", 0,
         "I(A, B) = 0.181219;\nI(A, B | C) = 0.131632;\nI(A, C | D, B) = 0.24322;\n"
         "I(B, D) = 0.0411207;\n",
         START + domains("four.q.dom", 4, 4) + table("unknown.tab", 4, 8, 7) + writing() + DONE},
        {"new_value_added_without_queries", {"four.dom", "newval.tab", "-"}, "", 0,
         "I(A, B) = 0.251629;\nI(A, C) = 0.918296;\nI(A, D) = 0.918296;\n"
         "I(B, C) = 0.918296;\nI(B, D) = 0.251629;\nI(C, D) = 0.918296;\n",
         four_dom + table("newval.tab", 4, 3, 3) + writing() + DONE},
        {"only_nominal_attributes_paired", {"-c2", "mixed.dom", "mixed.tab", "-"}, "", 0,
         "I(A, B) = 0.311278;\n",
         START + domains("mixed.dom", 4) + table("mixed.tab", 4, 4, 4) + writing() + DONE},
        // failures
        {"domain_file_missing", {"nofile.dom", "four.tab", "-"}, "", 2, "",
         START + fail("cannot open file nofile.dom: No such file or directory")},
        {"table_file_missing", {"four.dom", "nofile.tab", "-"}, "", 2, "",
         four_dom + fail("cannot open file nofile.tab: No such file or directory")},
        {"header_file_missing", {"-h", "nofile.hdr", "four.dom", "four.data", "-"}, "", 2, "",
         four_dom + fail("cannot open file nofile.hdr: No such file or directory")},
        {"table_is_directory", {"four.dom", ".", "-"}, "", 2, "",
         four_dom + fail("cannot open file .: Is a directory")},
        {"result_path_unwritable", {"four.dom", "four.tab", "/nonexistent-dir/out.txt"}, "", 2, "",
         four_dom + table("four.tab", 4, 12, 10) + writing("/nonexistent-dir/out.txt") +
             fail("cannot open file /nonexistent-dir/out.txt: No such file or directory")},
        {"result_file_full", {"-c2", "four.dom", "four.tab", "/dev/full"}, "", 4, "",
         four_dom + table("four.tab", 4, 12, 10) + writing("/dev/full") +
             fail("write error on file /dev/full")},
        {"one_attribute", {"one.dom", "four.tab", "-"}, "", 11, "",
         START + "reading one.dom ... " + fail("too few attributes (need at least 2)")},
        {"one_nominal_attribute", {"onenom.dom", "four.tab", "-"}, "", 11, "",
         START + "reading onenom.dom ... " + fail("too few attributes (need at least 2)")},
        {"statement_error_before_attribute_count", {"typo.dom", "four.tab", "-"}, "", 9, "",
         START + "reading typo.dom ... \ntypo.dom:2: 'CI' expected instead of 'don'" +
             fail("parse error(s) on file typo.dom")},
        {"bad_domain", {"baddom.dom", "four.tab", "-"}, "", 9, "",
         START + "reading baddom.dom ... \nbaddom.dom:2: '}' expected instead of 'b1'" +
             fail("parse error(s) on file baddom.dom")},
        {"bad_second_query", {"badq.dom", "four.tab", "-"}, "", 9, "",
         START + "reading badq.dom ... \nbadq.dom:4: ',' expected instead of 'B'" +
             fail("parse error(s) on file badq.dom")},
        {"query_on_integer_attribute", {"intq.dom", "four.tab", "-"}, "", 9, "",
         START + "reading intq.dom ... \nintq.dom:3: invalid attribute 'X'" +
             fail("parse error(s) on file intq.dom")},
        {"duplicate_column", {"four.dom", "dup.tab", "-"}, "", 16, "",
         four_dom + "reading dup.tab ... " + fail("dup.tab:1(4): duplicate attribute 'A'")},
        {"missing_column", {"four.dom", "missing.tab", "-"}, "", 17, "",
         four_dom + "reading missing.tab ... " + fail("missing.tab:1(3): missing attribute 'C'")},
        {"field_count", {"four.dom", "fields.tab", "-"}, "", 18, "",
         four_dom + "reading fields.tab ... " + fail("fields.tab:3(3): wrong number of fields/columns")},
        {"empty_header_field", {"four.dom", "emptyfield.tab", "-"}, "", 19, "",
         four_dom + "reading emptyfield.tab ... " + fail("emptyfield.tab:1(3): field/column is empty")},
        {"value_not_in_domain", {"four.q.dom", "newval.tab", "-"}, "", 20, "",
         START + domains("four.q.dom", 4, 4) + "reading newval.tab ... " +
             fail("newval.tab:3(3): invalid value 'c3' for attribute C (declared: c0, c1, c2)")},
        // Input bytes in messages: control characters escaped; a zero byte
        // in a field is an invalid value, not the shorter value before it.
        {"escape_byte_in_description", {"esc.dom", "four.tab", "-"}, "", 9, "",
         START + "reading esc.dom ... \nesc.dom:3: invalid character '\\x1b' (0x1b)" +
             fail("parse error(s) on file esc.dom")},
        {"escape_sequence_in_value", {"four.q.dom", "esc.tab", "-"}, "", 20, "",
         START + domains("four.q.dom", 4, 4) + "reading esc.tab ... " +
             fail("esc.tab:3(3): invalid value 'c\\x1b[31m1' for attribute C (declared: c0, c1, c2)")},
        {"zero_byte_in_value", {"four.dom", "zero.tab", "-"}, "", 20, "",
         four_dom + "reading zero.tab ... " + fail("zero.tab:3(3): invalid value 'c1\\x00x' for attribute C (declared: c0, c1, c2)")},
        // A weight that is unknown (a null character, an empty field) is
        // named as such; one too small for a normal double is still finite.
        {"weight_unknown", {"-q", "-n", "four.dom", "", "-"}, "A B C D n\na0 b0 c0 d0 2\na1 b1 c1 d1 ?\n", 20, "",
         fail("<stdin>:3(5): unknown weight (the weight field must hold a number)")},
        {"weight_empty", {"-q", "-n", "-f,", "four.dom", "", "-"}, "A,B,C,D,n\na0,b0,c0,d0,\n", 20, "",
         fail("<stdin>:2(5): unknown weight (the weight field must hold a number)")},
        {"weight_subnormal", {"-q", "-n", "-c0", "four.dom", "", "-"},
         "A B C D n\na0 b0 c0 d0 4.9e-324\na1 b1 c1 d1 1\na0 b1 c1 d1 1\n", 0,
         "I(A, B) = 0;\nI(A, C) = 0;\nI(A, D) = 0;\nI(B, C) = 0;\nI(B, D) = 0;\nI(C, D) = 0;\n", ""},
        // A header file without a field name is its own fault, not the table's.
        {"header_file_empty", {"-q", "--auto", "-h", "-", "four.data", "-"}, "", 19, "",
         fail("<stdin>:1(1): field/column is empty")},
        // With -n the last header field names the weight column.
        {"weight_column_is_last", {"-n", "four.dom", "four.tab", "-"}, "", 17, "",
         four_dom + "reading four.tab ... " + fail("four.tab:1(4): missing attribute 'D'")},
    };
}

// The measures, each on a table whose value the measure's definition fixes:
// perfect dependence of two two-valued attributes (diag.tab, N = 4), rows
// (1, 2, 3) and (2, 4, 6) (quad.wtab) and, possibilistic, rows (4, 1) and
// (2, 3) (poss.wtab).
std::vector<Case> measure_cases()
{
    // Four records with two distinct ones, so the messages read "4 tuple(s)" and then "2/4
    // tuple(s)". Both attributes and their combination have an entropy of 1 bit, so the gain is 1
    // + 1 - 1 = 1; infsgr1 divides it by the joint entropy, giving 1, and infsgr2 by the sum of
    // the two, giving 0.5.
    const std::string diag = table("diag.tab", 2, 4, 2);
    // Six distinct records with weights adding up to 18. The second row is twice the first, so the
    // attributes are independent, yet the quadratic gain is not 0. With 2 * (1 - sum of squared
    // probabilities) the rows give 0.88889, the columns 1.22222 and the cells 1.56790, so the gain
    // is 0.54321. Divided by 1.56790 that is 0.34646, and by 2.11111 it is 0.25731.
    const std::string quad = table("quad.wtab", 2, 6, 6, "18");
    // Four records with weights 4 + 1 + 2 + 3 = 10. For spcgain the largest degrees are 4 and 3
    // per row and also per column. Adding log2 of the number of values reaching each level gives 3
    // for either attribute, and 2 + 1.58496 + 1 + 0 = 4.58496 for the cells, so the gain is 3 + 3
    // - 4.58496 = 1.41504.
    const std::string poss = table("poss.wtab", 2, 4, 4, "10");
    // The three wdiff cases on diag.tab check the parameter. Each of the four cells is 0.25 away
    // from the product of its marginals, so -p0.0 gives 4 * 0.25 = 1. -p1 brings in a factor of
    // 0.25, giving 0.25, and the default a further one, giving 0.0625. The tables with a weight
    // column need -n, alone or inside a combined word such as -mnewdiff.
    return {
        measure_case("infgain", {}, "poss.dom", "diag.tab", diag, "1"),
        measure_case("infsgr1", {"-einfsgr1"}, "poss.dom", "diag.tab", diag, "1"),
        measure_case("infsgr2", {"-einfsgr2"}, "poss.dom", "diag.tab", diag, "0.5"),
        measure_case("qigain", {"-eqigain"}, "poss.dom", "diag.tab", diag, "1"),
        measure_case("qisgr1", {"-eqisgr1"}, "poss.dom", "diag.tab", diag, "1"),
        measure_case("qisgr2", {"-eqisgr2"}, "poss.dom", "diag.tab", diag, "0.5"),
        measure_case("ginisym", {"-eginisym"}, "poss.dom", "diag.tab", diag, "1"),
        measure_case("wdiff", {"-ewdiff"}, "poss.dom", "diag.tab", diag, "0.0625"),
        measure_case("wdiff_p1", {"-p1", "-ewdiff"}, "poss.dom", "diag.tab", diag, "0.25"),
        measure_case("wdiff_p0", {"-ewdiff", "-p0.0"}, "poss.dom", "diag.tab", diag, "1"),
        measure_case("chi2", {"-echi2"}, "poss.dom", "diag.tab", diag, "1"),
        measure_case("chi2nrm", {"-echi2nrm"}, "poss.dom", "diag.tab", diag, "1"),
        measure_case("qigain_independent", {"-n", "-o5", "-eqigain"}, "quad.dom", "quad.wtab", quad,
                     "0.54321"),
        measure_case("qisgr1_independent", {"-no5", "-eqisgr1"}, "quad.dom", "quad.wtab", quad, "0.34646"),
        measure_case("qisgr2_independent", {"-no5eqisgr2"}, "quad.dom", "quad.wtab", quad, "0.25731"),
        measure_case("spcgain", {"-m", "-n"}, "poss.dom", "poss.wtab", poss, "1.41504"),
        measure_case("spcgain_named", {"-mn", "-espcgain"}, "poss.dom", "poss.wtab", poss, "1.41504"),
        measure_case("poss_wdiff", {"-mnewdiff"}, "poss.dom", "poss.wtab", poss, "6"),
        measure_case("poss_chi2", {"-m", "-n", "-e", "chi2"}, "poss.dom", "poss.wtab", poss, "1.66667"),
        measure_case("mutspc", {"-mnemutspc"}, "poss.dom", "poss.wtab", poss, "1.90954"),
    };
}

// The function at the end turns the case's name into the test's name, as in
// FrontEnd/DepmeterRun.StatusOutputAndMessages/usage; without it the cases would be numbered and a
// new one in the middle would rename those after it.
INSTANTIATE_TEST_SUITE_P(FrontEnd, DepmeterRun, ::testing::ValuesIn(front_end_cases()),
                         [](const auto& info) { return std::string(info.param.name); });
// The list is built while the tests are registered, before the first of them runs, and that
// includes the two inputs loaded by read_data. A separate prefix lets a name be used again in
// another list.
INSTANTIATE_TEST_SUITE_P(Run, DepmeterRun, ::testing::ValuesIn(run_cases()),
                         [](const auto& info) { return std::string(info.param.name); });
// These names are those of the measures, with a suffix where one measure has several cases, so
// that a failing measure can be selected by a filter.
INSTANTIATE_TEST_SUITE_P(Measures, DepmeterRun, ::testing::ValuesIn(measure_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The table-driven cases write to standard output or to paths that must fail; here the results go
// to a real file.
TEST(DepmeterResultFile, LinesGoToTheNamedFile)
{
    std::string dir = make_temp_dir();
    // The path is used from two places, by the program running in DATA and by the test itself when
    // it reads the file back, so it has to mean the same file from both.
    std::string out = dir + "/result.txt";
    ProgramResult r = run_program(DEPMETER_EXE, "depmeter", {"four.q.dom", "four.tab", out}, "", DATA);
    EXPECT_EQ(r.status, 0);
    // With a named file nothing may leak to standard output, not even a copy of the results.
    EXPECT_EQ(r.out, "");
    // The writing message carries the full path as it was given, in place of <stdout>.
    EXPECT_EQ(mask_times(r.err), START + domains("four.q.dom", 4, 4) + table("four.tab", 4, 12, 10) +
                                     writing(out) + DONE);
    // The file must hold the same bytes that the queries_infgain case expects on standard output.
    EXPECT_EQ(read_file(out), Q_INFGAIN);
}

// With -k0 nothing is evaluated, but the result file is still opened and thereby emptied, and the
// run counts as successful.
TEST(DepmeterResultFile, MaxParallelZeroLeavesAnEmptyFile)
{
    std::string dir = make_temp_dir();
    std::string out = dir + "/result.txt";
    // The old text makes the check below meaningful: were the file left alone, the text would
    // still be there. If it cannot be written, the test stops here, as the rest would prove
    // nothing.
    ASSERT_TRUE(write_file(out, "old contents\n"));
    ProgramResult r = run_program(DEPMETER_EXE, "depmeter", {"-k0", "four.dom", "four.tab", out}, "", DATA);
    EXPECT_EQ(r.status, 0);
    // Empty means both that the old text is gone and that no result line was written.
    EXPECT_EQ(read_file(out), "");
}

// The program takes its name in messages from the word it was started with. An unknown option is
// enough to see this, as the refusal prints the banner and an error line, and both must carry the
// name.
TEST(DepmeterProgramName, MessagesUseTheFirstWord)
{
    // The executable is the same as elsewhere and only the word passed as its name differs, so
    // that path need not exist.
    ProgramResult r = run_program(DEPMETER_EXE, "./bin/dm", {"-y"});
    EXPECT_EQ(r.status, 6);
    // Spelled out in full because BANNER and fail contain the fixed name depmeter. No masking is
    // needed, as the run ends before a message with a time.
    EXPECT_EQ(r.err, "./bin/dm - measure strength of (conditional) (in)dependences\n" +
                         std::string(VERSION_LINE) + "\n./bin/dm: unknown option -y\n");
}

} // namespace
