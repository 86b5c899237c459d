// End-to-end tests of netscore's report formats (--format): the text report
// unchanged, the TSV and JSON records read back with Python's csv and json
// modules, with every number at full precision and the compared edges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "modelkit/version.h"

namespace {

// The macro is a string literal joined to the next one at compile time, while SOURCE_ROOT below is
// wrapped in std::string first so that + can append to it.
const std::string DATA = TEST_DATA_DIR "/netscore";
const std::string EXAMPLES = std::string(SOURCE_ROOT) + "/examples";

// Runs the program inside the data directory by default, so tests can pass bare names such as
// abc.net and find those same names, free of any path, in the records. Nothing is fed to standard
// input here; tests that need it call run_program themselves.
ProgramResult netscore(std::vector<std::string> args, const std::string& cwd = DATA)
{
    return run_program(NETSCORE_EXE, "netscore", args, "", cwd);
}

// For runs that must succeed. EXPECT is used because gtest's ASSERT macros only work in functions
// returning void; after a failed run the caller still gets whatever was printed and goes on to
// compare it.
std::string out_of(const std::vector<std::string>& args, const std::string& cwd = DATA)
{
    ProgramResult r = netscore(args, cwd);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

TEST(NetscoreFormats, TextIsTheDefaultFormat)
{
    // A comparison with a reference, a possibilistic network, and a run with a third file
    // argument, so the default is checked on differing reports.
    const std::vector<std::vector<std::string>> runs = {
        {"-c", "abc_rev.net", "abc.net", "abc.tab"},
        {"abc_poss.net", "abc.tab"},
        {"-s", "abc_poss.net", "abc.tab", "-"},
    };
    for (const auto& args : runs) {
        ProgramResult plain = netscore(args);
        std::vector<std::string> with = args;
        // The option goes in front so that -c stays directly before its reference file and the
        // file names keep their order.
        with.insert(with.begin(), "--format=text");
        ProgramResult text = netscore(with);
        EXPECT_EQ(plain.status, 0);
        EXPECT_EQ(text.status, 0);
        EXPECT_EQ(text.out, plain.out);
        // Standard output is compared byte for byte, but the messages pass through mask_times on
        // both sides, since two separate runs need not take equally long.
        EXPECT_EQ(mask_times(text.err), mask_times(plain.err));
    }
}

// The standard input is named as the messages name it, in every format.
TEST(NetscoreFormats, StandardInputIsNamed)
{
    const std::string net = read_file(DATA + "/abc.net");
    ProgramResult json = run_program(NETSCORE_EXE, "netscore", {"--format=json", "", "abc.tab"}, net, DATA);
    EXPECT_EQ(json.status, 0) << json.err;
    // rfind with start position 0 can only match at the very beginning, so this is a starts-with
    // test that doesn't search the rest of the output.
    EXPECT_EQ(json.out.rfind("{\"network\":\"<stdin>\",\"table\":\"abc.tab\",", 0), 0u) << json.out;
    ProgramResult tsv = run_program(NETSCORE_EXE, "netscore", {"--format=tsv", "-c-", "abc.net", "abc.tab"},
                                    read_file(DATA + "/abc_rev.net"), DATA);
    EXPECT_EQ(tsv.status, 0) << tsv.err;
    EXPECT_NE(tsv.out.find("\tabc.tab\tprobabilistic\t"), std::string::npos) << tsv.out;
    // The reference is the file read from standard input. The counts after it are additional 0,
    // missing 0 and reversed 1.
    EXPECT_NE(tsv.out.find("\t<stdin>\t0\t0\t1\t"), std::string::npos) << tsv.out;
    ProgramResult table = run_program(NETSCORE_EXE, "netscore", {"--format=json", "abc.net", ""},
                                      read_file(DATA + "/abc.tab"), DATA);
    EXPECT_EQ(table.out.rfind("{\"network\":\"abc.net\",\"table\":\"<stdin>\",", 0), 0u) << table.out;
}

// Whole records are compared as strings, so this test fixes the field names, their order, the
// number formatting and the final newline. A new or moved field must be changed here too.
TEST(NetscoreFormats, JsonRecordOfAComparedNetwork)
{
    // Some figures can be checked by hand: aic is log_marginal minus parameters, -19.199 - 7 =
    // -26.199, and bic is -19.199 - 0.5 x ln(10) x 7 = -27.258. Note that shd is 0 although
    // reversed is 1: A -> B -> C and A <- B -> C express the same independences.
    EXPECT_EQ(out_of({"--format=json", "-c", "abc_rev.net", "abc.net", "abc.tab"}),
              "{\"network\":\"abc.net\",\"table\":\"abc.tab\",\"type\":\"probabilistic\",\"attributes\":3,"
              "\"conditions\":2,\"parameters\":7,\"tuples\":10,\"impossible\":1,\"impossible_percent\":10,"
              "\"log_avg_prob\":-20.585320709197294,\"log_min_prob\":-17.54876644112305,"
              "\"log_max_prob\":-19.368925384872803,\"reference\":\"abc_rev.net\",\"additional\":0,\"missing\":0,"
              "\"reversed\":1,\"additional_edges\":[],\"missing_edges\":[],\"reversed_edges\":[[\"A\",\"B\"]],"
              "\"log_marginal\":-19.199026348077403,\"bic\":-27.258074173556565,\"aic\":-26.199026348077403,"
              "\"shd\":0}\n");
    // the reversed edge in the direction of the evaluated network (A -> B;
    // the reference has B -> A)
    // the network's own edge B -> C, and the reference's A -> C
    EXPECT_EQ(out_of({"--format=tsv", "-c", "abc_less.net", "abc.net", "abc.tab"}),
              "network\ttable\ttype\tattributes\tconditions\tparameters\ttuples\timpossible\timpossible_percent\t"
              "log_avg_prob\tlog_min_prob\tlog_max_prob\treference\tadditional\tmissing\treversed\t"
              "additional_edges\tmissing_edges\treversed_edges\tlog_marginal\tbic\taic\tshd\n"
              "abc.net\tabc.tab\tprobabilistic\t3\t2\t7\t10\t1\t10\t-20.585320709197294\t-17.54876644112305\t"
              "-19.368925384872803\tabc_less.net\t1\t0\t0\tB->C\t\t\t-19.199026348077403\t-27.258074173556565\t"
              "-26.199026348077403\t1\n");
    // Here the reference has the extra edge, so it counts as missing rather than additional.
    // log_marginal is the same as in the records above, as the reference doesn't affect the
    // scores.
    std::string more = out_of({"--format=json", "-c", "abc_more.net", "abc.net", "abc.tab"});
    EXPECT_NE(more.find("\"missing\":1,\"reversed\":0,\"additional_edges\":[],\"missing_edges\":[[\"A\",\"C\"]],"
                        "\"reversed_edges\":[],\"log_marginal\":-19.199026348077403,"),
              std::string::npos)
        << more;
}

TEST(NetscoreFormats, PossibilisticRecordAndEmptyTable)
{
    // Without -c the reference, edge and shd columns are absent. A possibilistic network has the
    // poss_sum columns in place of the log ones, yet keeps log_marginal, bic and aic, filled with
    // nan, at the end.
    EXPECT_EQ(out_of({"--format=tsv", "abc_poss.net", "abc.tab"}),
              "network\ttable\ttype\tattributes\tconditions\tparameters\ttuples\timpossible\timpossible_percent\t"
              "avg_poss_sum\tmin_poss_sum\tmax_poss_sum\tlog_marginal\tbic\taic\n"
              "abc_poss.net\tabc.tab\tpossibilistic\t3\t0\t7\t10\t0\t0\t10\t10\t10\tnan\tnan\tnan\n");
    // With no tuples the percentage is 0, not the result of 0/0, and bic is 0 although log(0) is
    // not finite. Only the parameter penalty remains in aic: 0 - 7 = -7.
    EXPECT_EQ(out_of({"--format=json", "abc.net", "empty.tab"}),
              "{\"network\":\"abc.net\",\"table\":\"empty.tab\",\"type\":\"probabilistic\",\"attributes\":3,"
              "\"conditions\":2,\"parameters\":7,\"tuples\":0,\"impossible\":0,\"impossible_percent\":0,"
              "\"log_avg_prob\":0,\"log_min_prob\":0,\"log_max_prob\":0,\"log_marginal\":0,\"bic\":0,\"aic\":-7}\n");
}

// Both formats read back with a standard parser; every number, printed as
// the text report prints it (%g), gives the text report's figure, and at
// full precision it holds more digits than the text.
TEST(NetscoreFormats, RecordsReadBackAndAgreeWithTheTextReport)
{
    const std::vector<std::string> files = {"-c", "titanic_ref.net", "titanic.net", "../titanic.tab"};
    const std::string cwd = EXAMPLES + "/netscore";
    std::vector<std::string> text_args = files, tsv_args = files, json_args = files;
    tsv_args.insert(tsv_args.begin(), "--format=tsv");
    json_args.insert(json_args.begin(), "--format=json");
    std::string text = out_of(text_args, cwd);
    // Prints both formats in one common shape so that one expected text serves for both. The set
    // of row lengths shows a ragged row as a second number, float() is needed because csv yields
    // strings, and the TSV edge list "Class->Survived,..." is split into the pairs that JSON
    // already has.
    const char* script =
        "import sys, csv, json\n"
        "data = sys.stdin.read()\n"
        "if sys.argv[1] == 'tsv':\n"
        "    rows = list(csv.reader(data.splitlines(), delimiter='\\t'))\n"
        "    print('lines', len(rows), 'fields', sorted({len(r) for r in rows}))\n"
        "    o = dict(zip(rows[0], rows[1]))\n"
        "else:\n"
        "    lines = data.splitlines()\n"
        "    print('lines', len(lines))\n"
        "    o = json.loads(lines[0])\n"
        "print('%g %g %g %g' % tuple(float(o[k]) for k in ('tuples', 'log_avg_prob', 'log_min_prob', 'log_max_prob')))\n"
        "print(o['log_avg_prob'])\n"
        "e = o['reversed_edges']\n"
        "print(e if isinstance(e, list) else [p.split('->') for p in e.split(',')])\n";
    for (const char* format : {"tsv", "json"}) {
        // Wrapping format in std::string compares the characters; == on two const char pointers
        // would compare addresses.
        std::string out = out_of(std::string(format) == "tsv" ? tsv_args : json_args, cwd);
        ProgramResult r = run_python(script, {format}, out);
        ASSERT_EQ(r.status, 0) << r.err;
        // The 23 fields are the 15 of a plain probabilistic record plus seven for the reference
        // and its edges, and shd. %g keeps six significant digits, which turns -5156.90339722362
        // into -5156.9.
        EXPECT_EQ(r.out, std::string(std::string(format) == "tsv" ? "lines 2 fields [23]\n" : "lines 1\n") +
                             "2201 -5156.9 -5156.9 -5156.9\n"
                             "-5156.90339722362\n"
                             "[['Class', 'Survived'], ['Sex', 'Survived'], ['Age', 'Survived']]\n")
            << format;
    }
    // The same three figures in the text report: the tuple count, the rounded logarithm, and 3 for
    // the three reversed edges listed above.
    EXPECT_NE(text.find("number of tuples     : 2201\n"), std::string::npos);
    EXPECT_NE(text.find("log(average prob.)   : -5156.9\n"), std::string::npos);
    EXPECT_NE(text.find("reversed   edges: 3\n"), std::string::npos);
}

// File names with a tab and a double quote: quoted in TSV, escaped in JSON;
// both read back as the names.
TEST(NetscoreFormats, NamesWithTabsAndQuotesReadBack)
{
    ScratchDir dir;
    const std::string net = "n\tet\"1.net", tab = "ta\"b.tab";
    ASSERT_TRUE(dir.put(net, read_file(DATA + "/abc.net")));
    ASSERT_TRUE(dir.put(tab, read_file(DATA + "/abc.tab")));
    // repr shows the tab as \t and makes the quotes visible, so a name that was cut or altered
    // can't pass unnoticed.
    const char* script =
        "import sys, csv, json\n"
        "data = sys.stdin.read()\n"
        "if sys.argv[1] == 'tsv':\n"
        "    rows = list(csv.reader(data.splitlines(), delimiter='\\t'))\n"
        "    o = dict(zip(rows[0], rows[1]))\n"
        "else:\n"
        "    o = json.loads(data)\n"
        "print(repr(o['network']), repr(o['table']), repr(o['reference']), o['reversed_edges'])\n";
    for (const char* format : {"tsv", "json"}) {
        // The network serves as its own reference, which puts the awkward name into two fields and
        // leaves no reversed edges.
        std::string out = out_of({std::string("--format=") + format, "-c", net, net, tab}, dir.dir());
        ProgramResult r = run_python(script, {format}, out);
        ASSERT_EQ(r.status, 0) << r.err;
        // No edges means an empty field in TSV, printed as nothing after the separating space, and
        // an empty list in JSON.
        EXPECT_EQ(r.out, std::string("'n\\tet\"1.net' 'ta\"b.tab' 'n\\tet\"1.net' ") +
                             (std::string(format) == "tsv" ? "\n" : "[]\n"))
            << format;
    }
}

// The record names the table as the text report does (--table-name).
TEST(NetscoreFormats, RecordsNameTheTableAsTheReport)
{
    // The given name replaces the file name in the record only; the tuples still come from
    // abc.tab. The space in it must survive.
    EXPECT_NE(out_of({"--format=json", "--table-name=shard 3", "abc.net", "abc.tab"})
                  .find("{\"network\":\"abc.net\",\"table\":\"shard 3\",\"type\""),
              std::string::npos);
}

TEST(NetscoreFormats, HelpNamesTheOption)
{
    ProgramResult r = netscore({"--help"});
    EXPECT_EQ(r.status, 0);
    // The newlines at both ends pin the complete help line, not just a part of it.
    EXPECT_NE(r.out.find("\n--format=# report as text, tsv or json (default: text)\n"), std::string::npos) << r.out;
    EXPECT_EQ(netscore({}).out.find("--format"), std::string::npos);
}

TEST(NetscoreFormats, UnknownFormatIsRefused)
{
    ProgramResult r = netscore({"--format=csv", "abc.net", "abc.tab"});
    EXPECT_EQ(r.status, 13);
    // Nothing may reach standard output, so a program reading the records never takes the error
    // for data.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("netscore - probabilistic/possibilistic network evaluation\n") + VERSION_LINE +
                         "\nnetscore: invalid value 'csv' for option --format (need text, tsv or json)\n");
}

} // namespace

namespace {

// log_marginal is the logarithm of the probability of each record's known
// values (the sum over its completions): on asia, a record with nothing
// known contributes log 1, one with asia=yes log 0.01, one with smoke=yes
// and lung=yes log(0.5 x 0.1); log_avg_prob averages over the completions.
TEST(NetscoreFormats, LogMarginalSumsOverTheCompletions)
{
    ScratchDir dir;
    // One row for each case described above, in that order; ? marks an unknown value.
    ASSERT_TRUE(dir.put("t.tab", "asia tub smoke lung bronc either xray dysp\n? ? ? ? ? ? ? ?\n"
                                 "yes ? ? ? ? ? ? ?\n? ? yes yes ? ? ? ?\n"));
    ProgramResult r = netscore({"-q", "--format=tsv", EXAMPLES + "/bif/asia.bif", dir.path("t.tab")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The column of log_marginal, by the header line.
    const std::string header = r.out.substr(0, r.out.find('\n'));
    const std::string values = r.out.substr(r.out.find('\n') + 1);
    // Counts the tabs before the name, which gives its zero-based column. In this record twelve
    // fields come first, so column is 12, and fields added earlier don't break the test.
    int column = 0;
    for (std::size_t at = 0; at < header.find("log_marginal"); at++) column += header[at] == '\t';
    // Each step moves just past the next tab, so after column steps from is at the first character
    // of the wanted field. strtod then stops by itself at the following tab.
    std::size_t from = 0;
    for (int c = 0; c < column; c++) from = values.find('\t', from) + 1;
    // The first row adds log 1 = 0, so two terms remain, about -4.605 - 2.996 = -7.601.
    EXPECT_NEAR(std::strtod(values.c_str() + from, nullptr), std::log(0.01) + std::log(0.05), 1e-12);
    // Without unknown values the two agree.
    r = netscore({"-q", "--format=json", "netscore/titanic.net", "titanic.tab"}, EXAMPLES);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"log_avg_prob\":-5156.90339722362"), std::string::npos) << r.out;
    // BIC and AIC from the log-likelihood and the 27 parameters.
    EXPECT_NE(r.out.find("\"log_marginal\":-5156.90339722362,\"bic\":-5260.808402824227,"
                         "\"aic\":-5183.90339722362}"),
              std::string::npos)
        << r.out;
    // Checks the expected literal itself against the formula: 0.5 x ln(2201) x 27 is about
    // 103.905. The tolerance is wider than above because the values are in the thousands.
    EXPECT_NEAR(-5156.90339722362 - 0.5 * std::log(2201.0) * 27, -5260.808402824227, 1e-9);
}

} // namespace
