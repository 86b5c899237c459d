// End-to-end tests of depmeter's significance tests (--signif) and result
// formats (--format): the text lines, TSV and JSON read back with Python's
// csv and json modules, full precision against the results computed here,
// the edge cases and the command-line errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "counted_queries.h"
#include "modelkit/measures.h"
#include "modelkit/output.h"
#include "depmeter/results.h"
#include "tests/support/run_program.h"
#include "modelkit/version.h"

namespace {

// Holds the edge, unknown and adult data sets. Tests name these files by full path, whereas
// EXAMPLES serves as the working directory, so the titanic, haireye and ucbadmit files are given
// by bare name.
const std::string SIGNIF = std::string(TEST_DATA_DIR) + "/signif";
const std::string EXAMPLES = std::string(SOURCE_ROOT) + "/examples";

// Runs the program with empty standard input and leaves the status unchecked, so that the error
// tests can use it too. Tests that need a successful run go through out_of.
ProgramResult depmeter(const std::vector<std::string>& args, const std::string& cwd = "")
{
    return run_program(DEPMETER_EXE, "depmeter", args, "", cwd);
}

std::string out_of(const std::vector<std::string>& args, const std::string& cwd = "")
{
    // EXPECT, not ASSERT: gtest's ASSERT macros return without a value and so do not compile in a
    // function that returns a string. After a failed run the caller still compares whatever output
    // there was.
    ProgramResult r = depmeter(args, cwd);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops the newline, and a newline at the very end adds no empty last line, so the
    // size is the number of text lines. Empty lines in between are kept.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(DepmeterFormats, TextIsTheDefaultFormat)
{
    const std::vector<std::vector<std::string>> runs = {
        {"-n", "titanic.q.dom", "titanic.wtab", "-"},
        {"-c2", "-e", "chi2nrm", "-o4", "titanic.dom", "titanic.tab", "-"},
        {"-m", "haireye.dom", "haireye.tab", "-"},
    };
    for (const auto& args : runs) {
        ProgramResult plain = depmeter(args, EXAMPLES);
        // A copy, so that the plain run and the run with the option differ in that one word.
        std::vector<std::string> with = args;
        with.insert(with.begin(), "--format=text");
        ProgramResult text = depmeter(with, EXAMPLES);
        EXPECT_EQ(plain.status, 0);
        EXPECT_EQ(text.status, plain.status);
        EXPECT_EQ(text.out, plain.out);
        EXPECT_EQ(mask_times(text.err), mask_times(plain.err));
    }
}

TEST(DepmeterFormats, SignifTextLinesEndWithTheTest)
{
    // df is not simply the product of the domain sizes. Sex given Class has 1 x 1 x 4 = 4, but
    // Class (4 values) given Age and Sex has 10, not 3 x 1 x 4 = 12. Weight and statistic follow
    // from the same counts, so a change in how empty cells are treated shows up here first.
    EXPECT_EQ(out_of({"--signif", "-n", "titanic.q.dom", "titanic.wtab", "-"}, EXAMPLES),
              "I(Survived, Class) = 0.0592879; G = 180.901, df = 3, p = 5.63392e-39;\n"
              "I(Survived, Sex) = 0.142391; G = 434.469, df = 1, p = 1.73084e-96;\n"
              "I(Survived, Age) = 0.00641072; G = 19.5606, df = 1, p = 9.74584e-06;\n"
              "I(Survived, Sex | Class) = 0.13923; G = 424.822, df = 4, p = 1.20285e-90;\n"
              "I(Survived, Class | Age, Sex) = 0.0705555; G = 215.281, df = 10, p = 1.0381e-40;\n"
              "I(Class, Age) = 0.0486122; G = 148.327, df = 3, p = 6.04769e-32;\n");
    // -o3 sets the significant digits of value, statistic and p-value alike: 779 stays whole and
    // the next statistic becomes 1.07e+03. In the infsgr1 run below, G is not the printed value
    // times a constant: 93.4494 / 0.00774717 is about 12,062, but 855.321 / 0.0402532 about
    // 21,249.
    EXPECT_EQ(out_of({"-e", "chi2", "--signif", "-o3", "-n", "ucbadmit.q.dom", "ucbadmit.wtab", "-"}, EXAMPLES),
              "I(Admit, Gender) = 0.0204; X^2 = 92.2, df = 1, p = 7.81e-22;\n"
              "I(Admit, Gender | Dept) = 0.00441; X^2 = 19.9, df = 6, p = 0.00284;\n"
              "I(Admit, Dept) = 0.172; X^2 = 779, df = 5, p = 4.23e-166;\n"
              "I(Gender, Dept) = 0.236; X^2 = 1.07e+03, df = 5, p = 9.44e-229;\n");
    // the ratios have the G test of their family, chi2nrm Pearson's
    EXPECT_EQ(out_of({"-e", "infsgr1", "--signif", "-n", "ucbadmit.q.dom", "ucbadmit.wtab", "-"}, EXAMPLES),
              "I(Admit, Gender) = 0.00774717; G = 93.4494, df = 1, p = 4.16717e-22;\n"
              "I(Admit, Gender | Dept) = 0.00236668; G = 21.7355, df = 6, p = 0.00135199;\n"
              "I(Admit, Dept) = 0.0402532; G = 855.321, df = 5, p = 1.24154e-182;\n"
              "I(Gender, Dept) = 0.0582622; G = 1220.61, df = 5, p = 1.00605e-261;\n");
}

// Names with a tab and a double quote, df = 0 (an attribute with one
// value), a condition value that never occurs and one with an empty row.
TEST(DepmeterFormats, EdgeCasesInEveryFormat)
{
    // With the comma passed to -f, the tab in na\tme can be part of a name. The option leaves the
    // output alone: the TSV expected below is still separated by tabs.
    std::vector<std::string> args = {"--signif", "-f", ",", "-n", SIGNIF + "/edge.dom", SIGNIF + "/edge.wtab", "-"};
    auto with = [&](const char* format) {
        std::vector<std::string> a = args;
        a.insert(a.begin(), std::string("--format=") + format);
        return out_of(a);
    };
    // Text shows names raw, without quotes or escapes, and lists conditions in the reverse of the
    // TSV and JSON order (see the last line). G is 2 x weight x ln 2 x value for this measure: 2 x
    // 16 x 0.693147 x 0.0454357 = 1.0078. With df = 0 the statistic is 0 and p is 1, not nan.
    EXPECT_EQ(with("text"),
              "I(na\tme, q\"uote) = 0.0454357; G = 1.0078, df = 1, p = 0.315431;\n"
              "I(na\tme, one) = 0; G = 0, df = 0, p = 1;\n"
              "I(na\tme, q\"uote | C) = 0.129058; G = 2.8626, df = 1, p = 0.0906607;\n"
              "I(one, C | q\"uote, na\tme) = 0; G = 0, df = 0, p = 1;\n");
    // A field with a tab or quote is put in quotes and its quotes are doubled; others stay bare.
    // The condition list is quoted twice: q"uote becomes "q""uote" as a list item, then the whole
    // list is quoted as a field, which doubles those quotes again. A query without conditions has
    // an empty field.
    EXPECT_EQ(with("tsv"),
              "measure\ta\tb\tconditions\tvalue\tweight\tstatistic\tdf\tp_value\n"
              "infgain\t\"na\tme\"\t\"q\"\"uote\"\t\t0.04543570288225662\t16\t1.0077961391870585\t1\t0.31543139534518727\n"
              "infgain\t\"na\tme\"\tone\t\t0\t16\t0\t0\t1\n"
              "infgain\t\"na\tme\"\t\"q\"\"uote\"\tC\t0.1290582228919161\t16\t2.862602986419474\t1\t0.090660681435592\n"
              // the condition q"uote is quoted within the list, as CSV quotes it
              "infgain\tone\tC\t\"na\tme,\"\"q\"\"\"\"uote\"\"\"\t0\t16\t0\t0\t1\n");
    // One object per line, with no enclosing array. Conditions are an array even when empty, so
    // they need no second level of quoting, and the numbers have the same digits as in TSV.
    EXPECT_EQ(with("json"),
              "{\"measure\":\"infgain\",\"a\":\"na\\tme\",\"b\":\"q\\\"uote\",\"conditions\":[],"
              "\"value\":0.04543570288225662,\"weight\":16,\"statistic\":1.0077961391870585,\"df\":1,"
              "\"p_value\":0.31543139534518727}\n"
              "{\"measure\":\"infgain\",\"a\":\"na\\tme\",\"b\":\"one\",\"conditions\":[],\"value\":0,\"weight\":16,"
              "\"statistic\":0,\"df\":0,\"p_value\":1}\n"
              "{\"measure\":\"infgain\",\"a\":\"na\\tme\",\"b\":\"q\\\"uote\",\"conditions\":[\"C\"],"
              "\"value\":0.1290582228919161,\"weight\":16,\"statistic\":2.862602986419474,\"df\":1,"
              "\"p_value\":0.090660681435592}\n"
              "{\"measure\":\"infgain\",\"a\":\"one\",\"b\":\"C\",\"conditions\":[\"na\\tme\",\"q\\\"uote\"],\"value\":0,"
              "\"weight\":16,\"statistic\":0,\"df\":0,\"p_value\":1}\n");
}

// The weight column: the cases a query was counted from.
TEST(DepmeterFormats, WeightIsTheCasesEachQueryUsed)
{
    std::vector<std::string> files = {SIGNIF + "/unknown.dom", SIGNIF + "/unknown.tab", "-"};
    // Three attributes under -c1 give 3 plain pairs and 3 with one condition, hence six numbers in
    // each expected string.
    auto weights = [&](std::vector<std::string> args) {
        args.insert(args.end(), files.begin(), files.end());
        std::string w;
        // Without --signif the weight is the last column, so the text after the last tab is
        // enough. The header line passes through the same code and supplies the leading word
        // "weight".
        for (const std::string& line : lines_of(out_of(args))) w += line.substr(line.rfind('\t') + 1) + " ";
        return w;
    };
    // skipped unknown values: A-B 6 cases, A-C and B-C 5, with a condition 4
    EXPECT_EQ(weights({"--format=tsv", "-c1"}), "weight 6 5 5 4 4 4 ");
    // spread (-w) or possibilistic (-m): every case
    EXPECT_EQ(weights({"--format=tsv", "-c1", "-w"}), "weight 8 8 8 8 8 8 ");
    EXPECT_EQ(weights({"--format=tsv", "-c1", "-m"}), "weight 8 8 8 8 8 8 ");
}

// The fields of each TSV line (Python's csv module) or JSON line (json), as
// "key=value" with every number in Python's shortest round-trip form.
const char* const READ_BACK =
    "import sys, csv, json, io\n"
    "fmt = sys.argv[1]\n"
    "text = io.TextIOWrapper(sys.stdin.buffer, encoding='utf-8', newline='')\n"
    "if fmt == 'tsv':\n"
    "    rows = list(csv.reader(text, delimiter='\\t'))\n"
    "    head = rows[0]\n"
    "    print('fields', sorted({len(r) for r in rows}))\n"
    "    objs = [dict(zip(head, r)) for r in rows[1:]]\n"
    "else:\n"
    "    objs = [json.loads(l) for l in text.read().split('\\n') if l]\n"
    "    print('keys', sorted({','.join(o) for o in objs}))\n"
    "for o in objs:\n"
    "    c = o['conditions']\n"
    "    c = c if isinstance(c, list) else (c.split(',') if c else [])\n"
    "    print('|'.join([o['a'], o['b'], ','.join(c)] + [repr(float(o[k])) for k in\n"
    "                   ('value', 'weight', 'statistic', 'df', 'p_value')]))\n";

TEST(DepmeterFormats, TsvAndJsonReadBackAsTheResultsAtFullPrecision)
{
    const std::string dom = SIGNIF + "/adult.dom", tab = SIGNIF + "/adult.wtab";
    // Counted once, outside the loops: both measures are computed from the same trees, and the
    // formats differ only in how the program prints.
    CountedQueries counted(dom, tab);
    for (const char* measure : {"infgain", "chi2"}) {
        int code = measure_code(0, measure);
        for (const char* format : {"tsv", "json"}) {
            SCOPED_TRACE(std::string(measure) + " " + format);
            std::string out = out_of({std::string("--format=") + format, "--signif", "-e", measure, "-n", dom, tab, "-"});
            // READ_BACK prints one summary line and then a line per result: a|b|conditions and
            // five numbers. It splits the TSV conditions at plain commas and joins with bars, so
            // the attribute names in this data set must contain neither.
            ProgramResult r = run_python(READ_BACK, {format}, out);
            ASSERT_EQ(r.status, 0) << r.err;
            std::vector<std::string> lines = lines_of(r.out);
            // Must stop the test on a mismatch, because the loop below indexes lines[q + 1]. The
            // extra line is the script's summary, which is there for JSON as well as TSV.
            ASSERT_EQ(lines.size(), counted.trees().size() + 1);
            // The script prints a set, so a single member means that every record has the same
            // number of fields, or the same keys in the same order.
            EXPECT_EQ(lines[0], std::string(format) == std::string("tsv")
                                    ? "fields [9]"
                                    : "keys ['measure,a,b,conditions,value,weight,statistic,df,p_value']");
            for (std::size_t q = 0; q < counted.trees().size(); q++) {
                DistTree* tree = counted.trees()[q];
                QueryResult want;
                double param = 2.0;
                // Nothing is written with this format: the numbers in want are compared directly,
                // so OUT_TSV serves the JSON runs as well.
                const ResultFormat fmt = {OUT_TSV, 6, signif_test(0, code), measure};
                ASSERT_EQ(dm_query_result(tree, code, &param, fmt, counted.total_weight(), &want), 0);
                std::istringstream fields(lines[q + 1]);
                std::string a, b, conds, number;
                std::getline(fields, a, '|');
                std::getline(fields, b, '|');
                std::getline(fields, conds, '|');
                EXPECT_EQ(a, tree->attribute->name);
                // The levels hold the conditions first and b last, and cond_count includes b. A
                // plain pair has cond_count 1 and b in levels[0]; with two conditions it is 3, the
                // conditions are levels[0] and levels[1], and b is levels[2].
                EXPECT_EQ(b, tree->levels[tree->cond_count - 1].attribute->name);
                std::string want_conds;
                for (int i = 0; i < tree->cond_count - 1; i++)
                    want_conds += (i ? "," : "") + std::string(tree->levels[i].attribute->name);
                EXPECT_EQ(conds, want_conds);
                // The order must be that of the key list at the end of READ_BACK, since the
                // numbers are read one after another without names.
                for (double v : {want.value, want.weight, want.signif.statistic, want.signif.df, want.signif.p_value}) {
                    std::getline(fields, number, '|');
                    double back = std::strtod(number.c_str(), nullptr);
                    // Compares bits, which is stricter than ==: 0 and -0 would differ. This can
                    // hold because Python's repr gives the shortest digits that read back as the
                    // same double.
                    EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0) << number << " vs " << v;
                }
            }
        }
    }
}

TEST(DepmeterFormats, GeneratedQueriesInTsvHaveOneFieldCount)
{
    std::string out = out_of({"--format=tsv", "-c2", "titanic.dom", "titanic.tab", "-"}, EXAMPLES);
    // Six fields rather than nine, as the three test columns appear only with --signif. Index 3 is
    // the conditions column.
    ProgramResult r = run_python("import sys, csv\n"
                             "rows = list(csv.reader(sys.stdin, delimiter='\\t'))\n"
                             "print(len(rows), sorted({len(r) for r in rows}), rows[-1][3])\n",
                             {}, out);
    ASSERT_EQ(r.status, 0) << r.err;
    // 6 pairs alone, 12 with one condition, 6 with two; the conditions in
    // the order of the query: the last is (Age, Survived | Sex, Class) as
    // text, generated as (Age, Survived, Class, Sex)
    EXPECT_EQ(r.out, "25 [6] Class,Sex\n");
}

// The matrix of the generated pairs: the cells off the diagonal, both
// triangles (the measures are symmetric), each the value of the TSV record
// of the same pair in either order (read back by Python's csv).
TEST(DepmeterFormats, MatrixOfThePairsHoldsTheirValues)
{
    const std::vector<std::string> files = {"titanic.dom", "titanic.tab", "-"};
    std::vector<std::string> matrix_args = files, tsv_args = files;
    matrix_args.insert(matrix_args.begin(), "--format=matrix");
    tsv_args.insert(tsv_args.begin(), "--format=tsv");
    std::string matrix = out_of(matrix_args, EXAMPLES);
    EXPECT_EQ(matrix,
              "\tClass\tSex\tAge\tSurvived\n"
              "Class\t\t0.13522437868497272\t0.04861222938224591\t0.05928793660743321\n"
              "Sex\t0.13522437868497272\t\t0.0076309175936735045\t0.1423911945492346\n"
              "Age\t0.04861222938224591\t0.0076309175936735045\t\t0.0064107183325835615\n"
              "Survived\t0.05928793660743321\t0.1423911945492346\t0.0064107183325835615\t\n");
    // Cells are keyed by row and column name, leaving out the name column and empty cells. Each
    // record is added in mirrored order too, so a missing or extra cell in either triangle makes
    // the dictionaries differ. Four attributes give 4 x 3 = 12 cells and rows of 1 + 4 = 5 fields.
    const char* script =
        "import sys, csv\n"
        "rows = list(csv.reader(open(sys.argv[1], newline=''), delimiter='\\t'))\n"
        "recs = {(r['a'], r['b']): float(r['value']) for r in csv.DictReader(open(sys.argv[2], newline=''), delimiter='\\t')}\n"
        "cells = {(row[0], rows[0][j]): float(v) for row in rows[1:] for j, v in enumerate(row) if j and v}\n"
        "recs.update({(b, a): v for (a, b), v in list(recs.items())})\n"
        "print(len(cells), cells == recs, sorted({len(r) for r in rows}))\n";
    // The script reads two inputs and standard input can carry only one, so both go through files.
    ScratchDir dir;
    ASSERT_TRUE(dir.put("m.tsv", matrix));
    ASSERT_TRUE(dir.put("r.tsv", out_of(tsv_args, EXAMPLES)));
    ProgramResult r = run_python(script, {dir.path("m.tsv"), dir.path("r.tsv")}, "");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "12 True [5]\n");
}

// With a test the cells are the p-values; the queries of a domain file fill
// the cells of their pairs and of the mirror pairs (queries with conditions
// have none); names are quoted as in TSV.
TEST(DepmeterFormats, MatrixOfPValuesAndQuotedNames)
{
    // The columns do not follow the queries: the first query is (Survived, Class), yet Survived
    // comes last. Sex and Class meet only in queries with conditions, so their cells stay empty.
    EXPECT_EQ(out_of({"--format=matrix", "--signif", "-n", "titanic.q.dom", "titanic.wtab", "-"}, EXAMPLES),
              "\tClass\tSex\tAge\tSurvived\n"
              "Class\t\t\t6.047689677360417e-32\t5.633919031754715e-39\n"
              "Sex\t\t\t\t1.7308415904161701e-96\n"
              "Age\t6.047689677360417e-32\t\t\t9.745842771621908e-06\n"
              "Survived\t5.633919031754715e-39\t1.7308415904161701e-96\t9.745842771621908e-06\t\n");
    // A result of 0 is printed as 0, while an empty cell means that the pair has no query of its
    // own, as for q"uote and one. C occurs only in queries with conditions here and gets neither
    // row nor column.
    EXPECT_EQ(out_of({"--format=matrix", "-f", ",", "-n", SIGNIF + "/edge.dom", SIGNIF + "/edge.wtab", "-"}),
              "\t\"na\tme\"\t\"q\"\"uote\"\tone\n"
              "\"na\tme\"\t\t0.04543570288225662\t0\n"
              "\"q\"\"uote\"\t0.04543570288225662\t\t\n"
              "one\t0\t\t\n");
}

// A result that is not a number (counts whose total passes the largest
// double): nan in TSV, null in JSON, as the text line shows it.
TEST(DepmeterFormats, NotANumberIsNanInTsvAndNullInJson)
{
    const std::string data = std::string(TEST_DATA_DIR) + "/depmeter";
    std::vector<std::string> args = {"--auto", "-n", "overflow.wtab", "-"};
    auto with = [&](const char* format) {
        std::vector<std::string> a = args;
        a.insert(a.begin(), std::string("--format=") + format);
        return lines_of(out_of(a, data));
    };
    EXPECT_NE(with("text").at(0).find("nan;"), std::string::npos);
    // The last field is the weight: the total itself has overflowed to inf, and the value computed
    // from it is nan.
    EXPECT_EQ(with("tsv").at(1), "infgain\tA\tB\t\tnan\tinf");
    std::string json = out_of({"--format=json", "--auto", "-n", "overflow.wtab", "-"}, data);
    // Python's json module would also accept a bare NaN, but that would print as 'nan'. The set
    // has the single member 'None' only if every line holds null.
    ProgramResult r = run_python("import sys, json\n"
                                 "print(set(repr(json.loads(l)['value']) for l in sys.stdin))\n",
                                 {}, json);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{'None'}\n");
}

struct ErrorCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string message; // the last line of the standard error stream
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of ErrorCase.
// Failures then show the case name instead of a dump of the object's bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class DepmeterFormatErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(DepmeterFormatErrors, StatusAndMessage)
{
    const ErrorCase& c = GetParam();
    std::vector<std::string> args = c.args;
    // Valid operands follow the options of each case, so the option is the only thing that can be
    // rejected.
    for (const char* f : {"titanic.q.dom", "titanic.tab", "-"}) args.push_back(f);
    ProgramResult r = depmeter(args, EXAMPLES);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    // The whole stream is compared, so any further warning or line would fail the test. The empty
    // standard output above shows that no result was written before the error.
    EXPECT_EQ(r.err, std::string("depmeter - measure strength of (conditional) (in)dependences\n") + VERSION_LINE +
                         "\ndepmeter: " + c.message + "\n");
}

// Option values are case-sensitive, and both --format=x and --format x are covered. With -m and no
// -e the message names spcgain, the measure used by default in that mode. chi2 has a test without
// -m but none with it, so availability depends on the mode as well as the measure.
const ErrorCase ERROR_CASES[] = {
    {"unknown_format", {"--format=xml"}, 13, "invalid value 'xml' for option --format (need text, tsv, json or matrix)"},
    {"format_case", {"--format", "TSV"}, 13, "invalid value 'TSV' for option --format (need text, tsv, json or matrix)"},
    {"empty_format", {"--format="}, 13, "invalid value '' for option --format (need text, tsv, json or matrix)"},
    {"signif_value", {"--signif=yes"}, 13, "invalid value 'yes' for option --signif (need no value)"},
    {"no_test_qigain", {"--signif", "-e", "qigain"}, 13, "no significance test for evaluation measure qigain"},
    {"no_test_wdiff", {"-e", "wdiff", "--signif"}, 13, "no significance test for evaluation measure wdiff"},
    {"no_test_possibilistic", {"-m", "--signif"}, 13, "no significance test for evaluation measure spcgain"},
    {"no_test_poss_chi2", {"-m", "-e", "chi2", "--signif"}, 13, "no significance test for evaluation measure chi2"},
};

// gtest allows only letters, digits and underscores in these names and needs them to be unique,
// which the name fields above must respect.
INSTANTIATE_TEST_SUITE_P(Options, DepmeterFormatErrors, ::testing::ValuesIn(ERROR_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DepmeterFormats, HelpNamesTheOptions)
{
    ProgramResult r = depmeter({"--help"});
    EXPECT_EQ(r.status, 0);
    // The newlines on both sides pin the complete line, so a change of wording or indentation
    // fails.
    EXPECT_NE(r.out.find("\n--signif test each query: statistic, degrees of freedom, p-value\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\n--format=# results as text, tsv, json or matrix (default: text)\n"), std::string::npos) << r.out;
    // the usage text of no arguments stays as it was
    EXPECT_EQ(depmeter({}).out.find("--signif"), std::string::npos);
}

TEST(DepmeterFormats, FormatAsTheLastWordLacksItsArgument)
{
    // Without "=", --format takes the next word as its value, and here none is left. This has its
    // own status, 7, apart from the 13 for a value that is present but invalid.
    ProgramResult r = depmeter({"titanic.q.dom", "titanic.tab", "-", "--format"}, EXAMPLES);
    EXPECT_EQ(r.status, 7);
    // Starting at size - 2 skips the newline that ends the stream, so rfind stops at the one
    // before the last line. Only that line is compared, with its leading newline.
    EXPECT_EQ(r.err.substr(r.err.rfind('\n', r.err.size() - 2)), "\ndepmeter: missing option argument for --format\n");
}

} // namespace
