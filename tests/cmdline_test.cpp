// End-to-end tests of what both programs share on their command line and in
// their input: CSV tables (quoted fields, byte order mark, null words, row
// names), domains from the data, UTF-8 names, and the conventions --help,
// --version, -q, long options and the messages of a faulty command line.
// Each case runs the real program in data/csv and compares exit status,
// standard output and standard error (times masked).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/support/run_program.h"
#include "modelkit/version.h"

namespace {

const std::string DATA = TEST_DATA_DIR "/csv";

// The message begins with a line break, with -q too, which puts it on a new line after text that
// has not ended its own, such as the banner. fail("depmeter", "unknown option --au") gives
// "\ndepmeter: unknown option --au\n".
std::string fail(const std::string& program, const std::string& text)
{
    return "\n" + program + ": " + text + "\n";
}

// No line break ends the banner: what follows brings its own, either the "\n" before the first
// progress line or the one that fail puts in front. A break added here would make the rows expect
// an extra empty line.
std::string banner(const std::string& program)
{
    const char* what = program == "depmeter" ? "measure strength of (conditional) (in)dependences"
                                             : "probabilistic/possibilistic network evaluation";
    return program + " - " + what + "\n" + VERSION_LINE;
}

// The pairwise information gains of the six survey records, with the
// unknown values of age and colour left out.
const std::string SURVEY_PAIRS = "I(smoker, age) = 0.0199731;\n"
                                 "I(smoker, colour) = 0.970951;\n"
                                 "I(age, colour) = 0.311278;\n";

// One run of a program and what it must produce. The label is more than a name: two labels switch
// the test to checks of their own, so renaming one of those rows means changing the test too.
struct CliCase {
    const char* label;
    const char* program;            // "depmeter" or "netscore"
    std::vector<std::string> args;  // run in DATA
    // The rows tell errors apart by status: 2 for a file that cannot be opened, 6 for an unknown
    // option, 7 for a missing option argument, 8 for a wrong number of arguments, 13 for a refused
    // option value.
    int status;
    std::string out;                // the standard output
    // Compared after mask_times, so the rows write an elapsed time as #s. With -q the banner and
    // the progress lines are absent, while errors remain.
    std::string err;                // the standard error stream (times as "#s")
};

std::ostream& operator<<(std::ostream& os, const CliCase& c) { return os << c.label; }

std::vector<CliCase> cases()
{
    const std::string dm_usage_line = "usage: depmeter [options] domfile [-d|-h hdrfile] tabfile outfile";
    // Several rows share SURVEY_PAIRS: the same records in different file formats have to give the
    // same text, and one thread the same as three. In null_words_match_whole_fields a settles b,
    // so the gain is the entropy of b with shares 1/3 and 2/3: 1/3 * log2(3) + 2/3 * log2(1.5) =
    // 0.528321 + 0.389975 = 0.918296. A short number option takes its digits in the same word, a
    // long one also from the next: -c 1 ends with 13, --threads 3 runs.
    return {
        // --- CSV input --------------------------------------------------------
        {"r_csv_with_bom_na_and_row_names", "depmeter", {"-q", "--auto", "--csv", "--na=NA", "survey_r.csv", "-"}, 0,
         SURVEY_PAIRS, ""},
        {"pandas_csv_with_empty_nulls", "depmeter", {"--quiet", "--auto", "--csv", "survey_pandas.csv", "-"}, 0,
         SURVEY_PAIRS, ""},
        {"csv_with_lone_cr_line_ends", "depmeter", {"-q", "--auto", "--csv", "survey_cr.csv", "-"}, 0, SURVEY_PAIRS,
         ""},
        {"plain_table_gives_the_same", "depmeter", {"-q", "-f,", "open.dom", "survey.tab", "-"}, 0, SURVEY_PAIRS, ""},
        {"csv_with_a_domain_file_ignores_other_columns", "depmeter",
         {"-q", "--csv", "--na", "NA", "survey.dom", "survey_r.csv", "-"}, 0, "I(smoker, colour) = 0.970951;\n", ""},
        {"auto_adds_the_undeclared_columns", "depmeter",
         {"-q", "--auto", "--csv", "--na=NA", "survey.dom", "survey_r.csv", "-"}, 0,
         "I(smoker, colour) = 0.970951;\nI(smoker, age) = 0.0199731;\nI(colour, age) = 0.311278;\n", ""},
        {"quoted_separators_quotes_line_breaks_blanks", "depmeter", {"-q", "--auto", "--csv", "quoted.csv", "-"}, 0,
         "I(name, note) = 1.5;\nI(name, class) = 0.5;\nI(note, class) = 0.5;\n", ""},
        {"csv_progress_messages", "depmeter", {"--auto", "--csv", "--na=NA", "survey_r.csv", "-"}, 0, SURVEY_PAIRS,
         banner("depmeter") + "\nreading survey_r.csv ... [3 attribute(s), 6 tuple(s)] done [#s].\n"
                              "reducing table ... [3 attribute(s), 5/6 tuple(s)] done [#s].\n"
                              "writing <stdout> ... done.\n"},
        {"quote_open_at_the_end", "depmeter", {"-q", "--auto", "--csv", "openquote.csv", "-"}, 21, "",
         fail("depmeter", "openquote.csv:2(2): quoted field not closed before the end of the file")},
        {"positions_count_records_not_lines", "depmeter", {"-q", "--auto", "--csv", "linebreak.csv", "-"}, 18, "",
         fail("depmeter", "linebreak.csv:3(2): wrong number of fields/columns")},
        // NA and NaN are unknown values, NAN is a value: (x, NAN), (y, p), (y, p).
        {"null_words_match_whole_fields", "depmeter", {"-q", "--auto", "--csv", "--na=NA,NaN", "nawords.csv", "-"}, 0,
         "I(a, b) = 0.918296;\n", ""},
        {"null_word_as_the_next_word", "depmeter", {"-q", "--auto", "--csv", "--na", "NA", "nawords.csv", "-"}, 0,
         "I(a, b) = 1;\n", ""},
        {"without_csv_quotes_are_characters", "depmeter", {"-q", "-f,", "survey.dom", "survey_r.csv", "-"}, 17, "",
         fail("depmeter", "survey_r.csv:1(4): missing attribute 'smoker'") + "(a CSV file? try --csv)\n"},
        {"byte_order_mark_of_a_plain_table", "depmeter", {"-q", "--auto", "bom.tab", "-"}, 0,
         "I(smoker, age) = 1;\n", ""},
        {"netscore_reads_r_csv", "netscore", {"-q", "--csv", "--na=NA", "survey.net", "survey_r.csv"}, 0,
         "", ""}, // the report is compared with the plain table's below
        {"one_column_is_too_few", "depmeter", {"-q", "--auto", "--csv", "onecol.csv", "-"}, 11, "",
         fail("depmeter", "too few attributes (need at least 2)")},
        // --- names --------------------------------------------------------------
        {"utf8_names_unquoted", "depmeter", {"-q", "-f,", "utf8.dom", "utf8.csv", "-"}, 0,
         "I(Gr\xc3\xb6\xc3\x9f" "e, Farbe) = 0.311278;\n", ""},
        {"invalid_byte_once_per_name", "depmeter", {"-q", "latin1.dom", "utf8.csv", "-"}, 9, "",
         "\nlatin1.dom:1: invalid character '\\xfc' (0xfc)" +
             fail("depmeter", "parse error(s) on file latin1.dom")},
        // --- conventions ------------------------------------------------------------
        {"version", "depmeter", {"--version"}, 0, std::string("depmeter ") + VERSION_LINE + "\n", ""},
        // --option-table: the grammar that scripts passing command lines on read
        {"option_table", "depmeter", {"--option-table"}, 0,
         "modelkit-options 1\nflag m -\nstring e -\nstop ! -\nreal p -\nflag w -\nint c -\nint k -\n"
         "int o -\nflag n -\nstring r -\nstring f -\nstring b -\nstring u -\nstring C -\n"
         "flag - csv\nstring - na\nstring - columns\nstring - ignore\nword - -\nflag d -\nstring h -\nword - -\n"
         "optional-word - -\nflag N -\nflag - auto\nstring - bins\nstring - query\nreal - work-limit\nflag - signif\nstring - format\n"
         "flag - stream\nflag - partial\nflag - from-partial\nflag - merge\nstring - draw\nreal - alpha\nreal - threshold\nflag q quiet\nint - threads\nstop - help\nstop - version\n",
         ""},
        {"netscore_option_table", "netscore", {"--option-table"}, 0,
         "modelkit-options 1\nstring c -\nflag s -\nreal L -\nflag n -\nstring r -\n"
         "string f -\nstring b -\nstring u -\nstring C -\nflag - csv\nstring - na\nstring - columns\n"
         "string - ignore\nword - -\nflag d -\n"
         "string h -\nword - -\noptional-word - -\nflag N -\nstring - table-name\nreal - work-limit\n"
         "flag - partial\nflag - merge\nflag - from-partial\n"
         "string - format\nflag q quiet\nint - threads\nstop - help\nstop - version\n",
         ""},
        {"option_table_only_alone", "depmeter", {"--option-table", "survey.dom"}, 6, "",
         banner("depmeter") + fail("depmeter", "unknown option --option-table")},
        {"netscore_version", "netscore", {"--version", "x"}, 0, std::string("netscore ") + VERSION_LINE + "\n", ""},
        {"quiet_keeps_errors", "depmeter", {"-q", "nofile.dom", "survey.tab", "-"}, 2, "",
         fail("depmeter", "cannot open file nofile.dom: No such file or directory")},
        {"missing_option_argument_named", "depmeter", {"survey.dom", "survey.tab", "-", "-e"}, 7, "",
         banner("depmeter") + fail("depmeter", "missing option argument for -e")},
        {"missing_long_option_argument_named", "netscore", {"-q", "survey.net", "survey.tab", "--na"}, 7, "",
         fail("netscore", "missing option argument for --na")},
        {"too_few_arguments_say_what_is_expected", "depmeter", {"-q", "survey.dom", "survey.tab"}, 8, "",
         fail("depmeter", "wrong number of arguments") +
             "expected: depmeter [options] domfile [-d|-h hdrfile] tabfile outfile "
             "(depmeter without arguments shows the usage)\n"},
        {"with_auto_the_expected_line_has_its_form", "depmeter", {"-q", "--auto", "survey_r.csv"}, 8, "",
         fail("depmeter", "wrong number of arguments") +
             "expected: depmeter --auto [options] [domfile] [-d|-h hdrfile] tabfile outfile "
             "(depmeter without arguments shows the usage)\n"},
        {"too_many_arguments_for_netscore", "netscore", {"-q", "a", "b", "c", "d"}, 8, "",
         fail("netscore", "wrong number of arguments") +
             "expected: netscore [options] netfile [-d|-h hdrfile] tabfile [outfile] "
             "(netscore without arguments shows the usage)\n"},
        {"number_as_separate_word", "depmeter", {"-q", "-c", "1", "survey.dom", "survey.tab", "-"}, 13, "",
         fail("depmeter", "option -c takes its number in the same word: -c1, not -c 1")},
        {"real_as_separate_word", "netscore", {"-q", "-L", "0.5", "survey.net", "survey.tab"}, 13, "",
         fail("netscore", "option -L takes its number in the same word: -L0.5, not -L 0.5")},
        {"flag_refuses_a_value", "depmeter", {"-q", "--csv=yes", "survey.dom", "survey.tab", "-"}, 13, "",
         fail("depmeter", "invalid value 'yes' for option --csv (need no value)")},
        {"unknown_long_option", "depmeter", {"-q", "--au", "survey.tab", "-"}, 6, "",
         fail("depmeter", "unknown option --au")},
        {"auto_is_depmeter_only", "netscore", {"-q", "--auto", "survey.net", "survey.tab"}, 6, "",
         fail("netscore", "unknown option --auto")},
        // --threads: the threads of every job; the results do not depend on them
        {"threads_one", "depmeter", {"-q", "--threads=1", "-f,", "open.dom", "survey.tab", "-"}, 0, SURVEY_PAIRS, ""},
        {"threads_three", "depmeter", {"-q", "--threads", "3", "-f,", "open.dom", "survey.tab", "-"}, 0, SURVEY_PAIRS,
         ""},
        {"threads_zero_refused", "depmeter", {"-q", "--threads=0", "survey.dom", "survey.tab", "-"}, 13, "",
         fail("depmeter", "invalid value '0' for option --threads (need a whole number of at least 1)")},
        {"threads_not_a_number", "netscore", {"-q", "--threads=all", "survey.net", "survey.tab"}, 13, "",
         fail("netscore", "invalid value 'all' for option --threads (need an integer)")},
        {"usage_without_arguments_unchanged", "depmeter", {}, 0, "", ""}, // checked below
    };
}

class Cmdline : public ::testing::TestWithParam<CliCase> {};

// The name goes to run_program next to the path, and the expected messages begin with it. Any name
// but depmeter selects netscore, so rows for another program need a branch here. The empty text is
// the standard input, and DATA the directory in which the relative file names of the rows are
// found.
ProgramResult run(const CliCase& c)
{
    std::string exe = std::string(c.program) == "depmeter" ? DEPMETER_EXE : NETSCORE_EXE;
    return run_program(exe, c.program, c.args, "", DATA);
}

TEST_P(Cmdline, StatusOutputAndMessages)
{
    const CliCase& c = GetParam();
    ProgramResult r = run(c);
    EXPECT_EQ(r.status, c.status);
    // The label is a const char*, so it is made a std::string first; == on the pointers would
    // compare addresses. The status has been checked above for this row too, and the return below
    // skips the general comparison, for which the row holds no report.
    if (std::string(c.label) == "netscore_reads_r_csv") {
        // The same report as for the plain table of the same records.
        ProgramResult plain = run_program(NETSCORE_EXE, "netscore", {"-q", "-f,", "survey.net", "survey.tab"}, "", DATA);
        EXPECT_EQ(plain.status, 0);
        std::string same = plain.out;
        std::size_t at = same.find("survey.tab");
        // With npos the replace below would throw std::out_of_range, so the test stops here when
        // the report does not name its table.
        ASSERT_NE(at, std::string::npos);
        // The 10 characters of survey.tab give way to survey_r.csv, the name in the other report.
        // Only the first occurrence is replaced, so a report that named its table twice would need
        // a loop.
        same.replace(at, 10, "survey_r.csv");
        EXPECT_EQ(r.out, same);
        EXPECT_EQ(r.err, "");
        return;
    }
    if (std::string(c.label) == "usage_without_arguments_unchanged") {
        // rfind with start 0 can match at index 0 only, so the result 0 means that the output
        // begins with this line; the rest of the usage text is left open.
        EXPECT_EQ(r.out.rfind("usage: depmeter [options] domfile [-d|-h hdrfile] tabfile outfile\n", 0), 0u);
        EXPECT_EQ(r.out.find("--csv"), std::string::npos); // the new options are in --help only
        EXPECT_EQ(r.err, "");
        return;
    }
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(mask_times(r.err), c.err);
}

INSTANTIATE_TEST_SUITE_P(Cases, Cmdline, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<CliCase>& info) { return case_name(info.param.label); });

// --help: the usage text of no arguments plus the lines of the new options,
// on the standard output, status 0, for both programs.
TEST(CmdlineHelp, FullUsageOnStandardOutput)
{
    for (const char* program : {"depmeter", "netscore"}) {
        std::string exe = std::string(program) == "depmeter" ? DEPMETER_EXE : NETSCORE_EXE;
        ProgramResult usage = run_program(exe, program, {}, "", DATA);
        ProgramResult help = run_program(exe, program, {"-m", "--help"}, "", DATA);
        // netscore has no option -m, as its option table shows, so its result is replaced by that
        // of a run with -s. For both programs an ordinary flag thus stands before --help and must
        // not keep it from ending the run with status 0.
        if (std::string(program) == "netscore") help = run_program(exe, program, {"-s", "--help"}, "", DATA);
        EXPECT_EQ(help.status, 0) << program;
        EXPECT_EQ(help.err, "") << program;
        // The usage lines come first, those of file arguments with a note
        // on the standard streams after them.
        std::size_t at = 0, end = 0;
        // One offset serves both texts, because each help line is cut back to its usage line
        // before at moves on. For a usage line "abc" and the help line "abc (note)" at 0, end is 3
        // and help_end 10; erasing 7 characters from index 3 leaves "abc\n", and both texts
        // continue at 4.
        while ((end = usage.out.find('\n', at)) != std::string::npos) {
            std::string line = usage.out.substr(at, end - at);
            // The line break belongs to the comparison; without it a help line that merely begins
            // with the usage line would count as the same.
            bool same = help.out.compare(at, line.size() + 1, line + "\n") == 0;
            bool noted = help.out.compare(at, line.size() + 2, line + " (") == 0;
            // This has to end the test, since after a line that differs the offsets of the two
            // texts no longer match.
            ASSERT_TRUE(same || noted) << program << ": " << line << "\n" << help.out;
            std::size_t help_end = help.out.find('\n', at);
            help.out.erase(at + line.size(), help_end - at - line.size());
            at = end + 1;
        }
        // After the cuts the help must begin with the whole usage text, which also covers a last
        // piece without a line break that the loop does not reach.
        EXPECT_EQ(help.out.compare(0, usage.out.size(), usage.out), 0) << program << "\n" << help.out;
        // substr throws when it starts beyond the end, so for a help text no longer than the usage
        // text it starts at 0 and the test goes on to its checks.
        std::string extra = help.out.substr(usage.out.size() < help.out.size() ? usage.out.size() : 0);
        for (const char* option : {"--csv", "--na=", "-q ", "--threads=", "--help", "--version"})
            EXPECT_NE(extra.find(option), std::string::npos) << program << " " << option;
        // Two truth values are compared, so this fails both when depmeter's added lines lack
        // --auto and when netscore's contain it.
        EXPECT_EQ(extra.find("--auto") != std::string::npos, std::string(program) == "depmeter") << program;
    }
}

// The texts that are the whole run (the usage text, --help, --version, the
// measure list, the usage of a netconv command) written to a full device:
// status 4 and the write error, as every other write that fails.
TEST(CmdlineHelp, FullDeviceEndsWithWriteError)
{
    struct Run {
        const char* program;
        const char* exe;
        std::vector<std::string> args;
    };
    const std::vector<Run> runs = {
        {"depmeter", DEPMETER_EXE, {}},           {"depmeter", DEPMETER_EXE, {"--help"}},
        {"depmeter", DEPMETER_EXE, {"--version"}}, {"depmeter", DEPMETER_EXE, {"-q", "-!"}},
        {"netscore", NETSCORE_EXE, {}},           {"netscore", NETSCORE_EXE, {"--help"}},
        {"netscore", NETSCORE_EXE, {"--version"}}, {"netconv", NETCONV_EXE, {}},
        {"netconv", NETCONV_EXE, {"--help"}},     {"netconv", NETCONV_EXE, {"--version"}},
        {"netconv", NETCONV_EXE, {"sample"}},     {"netconv", NETCONV_EXE, {"convert", "--help"}},
        {"netlearn", NETLEARN_EXE, {}},           {"netlearn", NETLEARN_EXE, {"--help"}},
        {"netlearn", NETLEARN_EXE, {"--version"}},
    };
    for (const Run& run : runs) {
        // bash gives the first word after the script to $0 and the rest to $@. For depmeter
        // --help, $0 is depmeter and $@ is the path in DEPMETER_EXE followed by --help. exec -a
        // starts that path under the name $0, so the messages can carry the plain name, and as
        // exec replaces the shell, the status is the program's own. The option -a is not in every
        // sh, hence bash. Writes to /dev/full fail as on a disk without space.
        std::vector<std::string> words = {"-c", "exec -a \"$0\" \"$@\" >/dev/full", run.program, run.exe};
        words.insert(words.end(), run.args.begin(), run.args.end());
        ProgramResult r = run_program("/bin/bash", "bash", words);
        std::string shown = run.program;
        for (const std::string& a : run.args) shown += " " + a;
        EXPECT_EQ(r.status, 4) << shown;
        EXPECT_EQ(r.err, fail(run.program, "write error on file <stdout>")) << shown;
        // The same words with a working standard output must succeed and print something; this
        // shows that the status 4 above comes from the device and not from the command line.
        ProgramResult ok = run_program(run.exe, run.program, run.args);
        EXPECT_EQ(ok.status, 0) << shown;
        EXPECT_NE(ok.out, "") << shown;
    }
}

} // namespace
