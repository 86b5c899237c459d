// The command-line layer: the option scanner over a table (letters, long
// names, numbers, strings, positional words, the failures and what their
// messages name) and the result codes' texts and statuses.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "modelkit/cli.h"

namespace {

// The settings of a small program with one option of every kind.
struct Settings {
    // The starting values make an untouched setting visible: count 7 and real 2.0 differ from the
    // 0 that a number option without digits stores, as -p shows with p0.000000.
    int flag = 0;
    int quiet = 0;
    int list = 0;
    int count = 7;
    double real = 2.0;
    const char* text = nullptr;
    const char* format = nullptr;
    const char* in = nullptr;
    const char* out = nullptr;
};

// The entries hold addresses of members of *s, so s has to outlive the table and each scan made
// with it. The order matters to the tests: words fill infile before outfile, and the usage and
// table dump tests expect the entries in this order.
std::vector<CliOption> table_of(Settings* s)
{
    // For -p, -1 lies below the range 0 to DBL_MAX and inf above it; the text in front of the
    // limits comes back as the need in the failure message. A null long name gives the option no
    // long form, so --e is unknown although -e exists.
    return {
        cli_flag('m', nullptr, &s->flag, "-m       a flag"),
        cli_flag('q', "quiet", &s->quiet, "-q       quiet"),
        cli_stop('!', "list", &s->list, "-!       a listing"),
        cli_int('c', "count", &s->count, "-c#      a count"),
        cli_real('p', "param", &s->real, "-p#      a parameter", "a finite number >= 0", 0, DBL_MAX),
        cli_string('e', nullptr, &s->text, "-e#      a text"),
        cli_string(0, "format", &s->format, "--format=# a format"),
        cli_word(&s->in, "infile   input"),
        cli_optional_word(&s->out, "outfile  output"),
    };
}

struct ScanCase {
    const char* name;
    std::vector<std::string> words;
    int result;
    std::string expected; // the settings after the scan, or what the failure names
};

// GoogleTest finds this function by the type of its argument, so it has to stay in the namespace
// of ScanCase. A failing case is then shown by its name instead of the bytes of the struct.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

// The quotes keep a null pointer, shown as -, apart from the word "-", shown as '-'; the case
// dash_alone_is_positional depends on that.
std::string show(const char* s) { return s ? std::string("'") + s + "'" : "-"; }

std::string describe(const Settings& s, const CliScan& scan)
{
    return "m" + std::to_string(s.flag) + " q" + std::to_string(s.quiet) + " !" + std::to_string(s.list) +
           " c" + std::to_string(s.count) + " p" + std::to_string(s.real) + " e" + show(s.text) + " f" +
           show(s.format) + " in" + show(s.in) + " out" + show(s.out) + " words" + std::to_string(scan.words);
}

class CliScanCases : public ::testing::TestWithParam<ScanCase> {};

TEST_P(CliScanCases, SettingsOrWhatTheFailureNames)
{
    const ScanCase& c = GetParam();
    // argv needs writable characters and the parameter is const, so the words are copied. The loop
    // below takes pointers into the copies, so store must not change its size after that.
    std::vector<std::string> store = c.words;
    std::vector<char*> argv = {const_cast<char*>("prog")};
    for (std::string& w : store) argv.push_back(w.data());
    Settings s;
    CliScan scan;
    int r = cli_scan(static_cast<int>(argv.size()), argv.data(), 1, table_of(&s), &scan);
    EXPECT_EQ(r, c.result);
    std::string got;
    // Failures that name nothing, such as ERR_ARG_COUNT, leave got empty. CLI_STOP takes the last
    // branch together with 0, since its cases expect the settings reached before the stop.
    if (r == ERR_UNKNOWN_OPTION) got = scan.detail;
    else if (r == ERR_OPTION_VALUE) got = scan.detail + " " + scan.value + " (" + scan.need + ")";
    else if (r >= 0) got = describe(s, scan);
    EXPECT_EQ(got, c.expected);
}

const std::string DEFAULTS_BUT = "m0 q0 !0 c7 p2.000000 e- f-";

// DEFAULTS_BUT has to stand above this array, because such variables are initialised in the order
// of their definition. A number ends at the first character that cannot belong to it, and the scan
// goes on with letters there: -c3m sets count to 3 and then the flag m, while in -mefoo the e
// takes the whole rest, foo.
const ScanCase SCAN_CASES[] = {
    {"nothing", {}, 0, DEFAULTS_BUT + " in- out- words0"},
    {"letters_in_one_word", {"-mq", "a"}, 0, "m1 q1 !0 c7 p2.000000 e- f- in'a' out- words1"},
    {"numbers_then_letters", {"-c3m", "-p0.5q"}, 0, "m1 q1 !0 c3 p0.500000 e- f- in- out- words0"},
    {"number_base_0_and_missing", {"-c0x10", "-p"}, 0, "m0 q0 !0 c16 p0.000000 e- f- in- out- words0"},
    // A number beyond int is refused, never cut to the nearest int.
    {"number_beyond_int", {"-c99999999999"}, ERR_OPTION_VALUE,
     "-c 99999999999 (an integer from -2147483648 to 2147483647)"},
    {"long_number_beyond_int", {"--count=-2147483649"}, ERR_OPTION_VALUE,
     "--count -2147483649 (an integer from -2147483648 to 2147483647)"},
    {"number_at_the_ends_of_int", {"-c2147483647"}, 0, "m0 q0 !0 c2147483647 p2.000000 e- f- in- out- words0"},
    {"string_rest_of_word", {"-mefoo"}, 0, "m1 q0 !0 c7 p2.000000 e'foo' f- in- out- words0"},
    {"string_next_word_even_with_dash", {"-e", "-m"}, 0, "m0 q0 !0 c7 p2.000000 e'-m' f- in- out- words0"},
    {"dash_alone_is_positional", {"-", "b"}, 0, DEFAULTS_BUT + " in'-' out'b' words2"},
    {"long_flag", {"--quiet"}, 0, "m0 q1 !0 c7 p2.000000 e- f- in- out- words0"},
    {"long_with_equals", {"--format=csv", "--count=12", "--param=1e3"}, 0,
     "m0 q0 !0 c12 p1000.000000 e- f'csv' in- out- words0"},
    {"long_with_next_word", {"--format", "csv", "--count", "5"}, 0,
     "m0 q0 !0 c5 p2.000000 e- f'csv' in- out- words0"},
    {"stop_ends_the_scan", {"-m!", "-x", "a", "b", "c"}, CLI_STOP, "m1 q0 !1 c7 p2.000000 e- f- in- out- words0"},
    {"long_stop", {"--list", "--bad"}, CLI_STOP, "m0 q0 !1 c7 p2.000000 e- f- in- out- words0"},
    // failures
    {"unknown_letter", {"-mz"}, ERR_UNKNOWN_OPTION, "-z"},
    {"unknown_long_name", {"--fast=1"}, ERR_UNKNOWN_OPTION, "--fast"},
    {"double_dash_alone", {"--"}, ERR_UNKNOWN_OPTION, "--"},
    {"long_name_of_a_letter_only_option", {"--e"}, ERR_UNKNOWN_OPTION, "--e"},
    {"third_word", {"a", "b", "c"}, ERR_ARG_COUNT, ""},
    {"pending_string", {"a", "-e"}, ERR_MISSING_OPTARG, ""},
    {"pending_long", {"--format"}, ERR_MISSING_OPTARG, ""},
    {"real_out_of_range", {"-p-1"}, ERR_OPTION_VALUE, "-p -1 (a finite number >= 0)"},
    {"real_nan", {"-mpnan"}, ERR_OPTION_VALUE, "-p nan (a finite number >= 0)"},
    {"real_infinite", {"--param=inf"}, ERR_OPTION_VALUE, "--param inf (a finite number >= 0)"},
    {"long_number_with_junk", {"--count=5x"}, ERR_OPTION_VALUE, "--count 5x (an integer)"},
    {"long_real_not_a_number", {"--param", "x"}, ERR_OPTION_VALUE, "--param x (a finite number >= 0)"},
    {"long_flag_with_value", {"--quiet=yes"}, ERR_OPTION_VALUE, "--quiet yes (no value)"},
};

INSTANTIATE_TEST_SUITE_P(Table, CliScanCases, ::testing::ValuesIn(SCAN_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CliScan, RequiredWordsLeaveOutTheOptionalOnes)
{
    Settings s;
    EXPECT_EQ(cli_required_words(table_of(&s)), 1);
}

TEST(CliUsage, HelpLinesInTableOrder)
{
    char* buf = nullptr;
    std::size_t len = 0;
    std::FILE* out = open_memstream(&buf, &len);
    // cli_usage gets only the stream and the table, so the program's name and texts have to be set
    // before it runs.
    cli_set_program("prog", CliProgram{"prog", "[options] infile [outfile]", "does things"});
    Settings s;
    cli_usage(out, table_of(&s));
    // open_memstream guarantees buf and len only after a flush or close, so the stream is closed
    // before they are read. The buffer belongs to the caller, hence the copy into text before
    // free.
    std::fclose(out);
    std::string text(buf, len);
    std::free(buf);
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), "usage: prog [options] infile [outfile]\n");
    EXPECT_NE(text.find("does things\n"), std::string::npos);
    EXPECT_NE(text.find("-m       a flag\n-q       quiet\n-!       a listing\n"), std::string::npos);
    EXPECT_NE(text.find("infile   input\noutfile  output\n"), std::string::npos);
}

TEST(CliOptionTable, OneLinePerOptionAndWordInTableOrder)
{
    char* buf = nullptr;
    std::size_t len = 0;
    std::FILE* out = open_memstream(&buf, &len);
    Settings s;
    std::vector<CliOption> table = table_of(&s);
    // The usage-only line goes in front; the expected dump shows that it yields no line and that
    // the entries behind it still appear.
    table.insert(table.begin(), cli_text("a line of the usage text only"));
    cli_write_table(out, table);
    std::fclose(out);
    std::string text(buf, len);
    std::free(buf);
    EXPECT_EQ(text, "modelkit-options 1\nflag m -\nflag q quiet\nstop ! list\nint c count\nreal p param\n"
                    "string e -\nstring - format\nword - -\noptional-word - -\n");
}

TEST(ErrorCodes, TextAndStatusOfACodeWithoutAnEntry)
{
    EXPECT_STREQ(err_text(-9999), "unknown error");
    // Compared with the status of ERR_UNKNOWN and not with a number, so the check follows the
    // fallback if its status changes.
    EXPECT_EQ(err_status(-9999), err_status(ERR_UNKNOWN));
    EXPECT_EQ(err_status(0), 0);
}

} // namespace
