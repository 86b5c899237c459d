// depmeter's result lines in the three formats: the text line as the program
// writes it, with the significance test appended; TSV and JSON read back
// with Python's csv and json modules, every number the same double as the
// result computed, names with tabs and quotes, df = 0, NaN.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "counted_queries.h"
#include "measures.h"
#include "output.h"
#include "results.h"
#include "run_program.h"

namespace {

const std::string SIGNIF = std::string(TEST_DATA_DIR) + "/signif";

// The result lines of every query of a counted domain file.
std::string lines_of(const CountedQueries& counted, int code, const ResultFormat& fmt)
{
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* f = open_memstream(&data, &size);
    dm_write_result_header(f, fmt);
    double param = 2.0;
    for (DistTree* tree : counted.trees()) {
        QueryResult r;
        EXPECT_EQ(dm_query_result(tree, code, &param, fmt, counted.total_weight(), &r), 0);
        dm_write_result(f, tree, fmt, r);
    }
    std::fclose(f);
    std::string s(data, size);
    std::free(data);
    return s;
}

TEST(DepmeterResults, TextLinesAreThoseOfTheProgram)
{
    const std::string dom = SIGNIF + "/edge.dom", tab = SIGNIF + "/edge.wtab";
    CountedQueries counted(dom, tab, ",");
    ProgramResult r = run_program(DEPMETER_EXE, "depmeter", {"-f", ",", "-n", dom, tab, "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_of(counted, 1, {OUT_TEXT, 6, SIGNIF_NONE, "infgain"}), r.out);
    EXPECT_EQ(lines_of(counted, 1, {OUT_TEXT, 6, SIGNIF_G, "infgain"}),
              "I(na\tme, q\"uote) = 0.0454357; G = 1.0078, df = 1, p = 0.315431;\n"
              "I(na\tme, one) = 0; G = 0, df = 0, p = 1;\n"
              "I(na\tme, q\"uote | C) = 0.129058; G = 2.8626, df = 1, p = 0.0906607;\n"
              "I(one, C | q\"uote, na\tme) = 0; G = 0, df = 0, p = 1;\n");
}

// Names with a tab and a double quote, df = 0 (an attribute with one
// value), a condition value that never occurs and one with an empty row.
TEST(DepmeterResults, EdgeCasesInTsvAndJson)
{
    CountedQueries counted(SIGNIF + "/edge.dom", SIGNIF + "/edge.wtab", ",");
    EXPECT_EQ(lines_of(counted, 1, {OUT_TSV, 6, SIGNIF_G, "infgain"}),
              "measure\ta\tb\tconditions\tvalue\tweight\tstatistic\tdf\tp_value\n"
              "infgain\t\"na\tme\"\t\"q\"\"uote\"\t\t0.04543570288225662\t16\t1.0077961391870585\t1\t0.31543139534518727\n"
              "infgain\t\"na\tme\"\tone\t\t0\t16\t0\t0\t1\n"
              "infgain\t\"na\tme\"\t\"q\"\"uote\"\tC\t0.1290582228919161\t16\t2.862602986419474\t1\t0.090660681435592\n"
              "infgain\tone\tC\t\"na\tme,q\"\"uote\"\t0\t16\t0\t0\t1\n");
    std::string json = lines_of(counted, 16, {OUT_JSON, 6, SIGNIF_NONE, "chi2"});
    EXPECT_EQ(json.substr(0, json.find('\n')),
              "{\"measure\":\"chi2\",\"a\":\"na\\tme\",\"b\":\"q\\\"uote\",\"conditions\":[],"
              "\"value\":0.059393939393939395,\"weight\":16}");
}

// The weight: the cases a query was counted from.
TEST(DepmeterResults, WeightIsTheCasesEachQueryUsed)
{
    CountedQueries counted(SIGNIF + "/unknown.q.dom", SIGNIF + "/unknown.tab", nullptr, false);
    std::string tsv = lines_of(counted, 1, {OUT_TSV, 6, SIGNIF_NONE, "infgain"});
    std::string w;
    std::istringstream in(tsv);
    for (std::string line; std::getline(in, line);) w += line.substr(line.rfind('\t') + 1) + " ";
    // A-B 6 cases, A-C and B-C 5, with a condition 4
    EXPECT_EQ(w, "weight 6 5 5 4 ");
}

// The fields of each line read back by Python, every number in Python's
// shortest round-trip form.
const char* const READ_BACK =
    "import sys, csv, json, io\n"
    "text = io.TextIOWrapper(sys.stdin.buffer, encoding='utf-8', newline='')\n"
    "if sys.argv[1] == 'tsv':\n"
    "    rows = list(csv.reader(text, delimiter='\\t'))\n"
    "    print('fields', sorted({len(r) for r in rows}))\n"
    "    objs = [dict(zip(rows[0], r)) for r in rows[1:]]\n"
    "else:\n"
    "    objs = [json.loads(l) for l in text.read().split('\\n') if l]\n"
    "    print('keys', sorted({','.join(o) for o in objs}))\n"
    "for o in objs:\n"
    "    print('|'.join(repr(float(o[k])) for k in ('value', 'weight', 'statistic', 'df', 'p_value')))\n";

TEST(DepmeterResults, TsvAndJsonReadBackAsTheSameDoubles)
{
    CountedQueries counted(SIGNIF + "/adult.dom", SIGNIF + "/adult.wtab");
    for (int code : {1, 16})
        for (int format : {OUT_TSV, OUT_JSON}) {
            const ResultFormat fmt = {format, 6, signif_test(0, code), measure_option(0, code)};
            std::string out = lines_of(counted, code, fmt);
            ProgramResult r = run_python(READ_BACK, {format == OUT_TSV ? "tsv" : "json"}, out);
            ASSERT_EQ(r.status, 0) << r.err;
            std::istringstream in(r.out);
            std::string line;
            std::getline(in, line);
            EXPECT_EQ(line, format == OUT_TSV ? "fields [9]"
                                              : "keys ['measure,a,b,conditions,value,weight,statistic,df,p_value']");
            double param = 2.0;
            for (DistTree* tree : counted.trees()) {
                QueryResult want;
                ASSERT_EQ(dm_query_result(tree, code, &param, fmt, counted.total_weight(), &want), 0);
                ASSERT_TRUE(std::getline(in, line));
                std::istringstream fields(line);
                std::string number;
                for (double v : {want.value, want.weight, want.signif.statistic, want.signif.df, want.signif.p_value}) {
                    std::getline(fields, number, '|');
                    double back = std::strtod(number.c_str(), nullptr);
                    EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0) << number << " vs " << v;
                }
            }
        }
}

// A result that is not a number is nan in TSV and null in JSON.
TEST(DepmeterResults, NotANumberIsNanOrNull)
{
    Attribute* a = attribute_create("A", ATT_NOMINAL);
    Attribute* b = attribute_create("B", ATT_NOMINAL);
    DistTree* tree = dist_create(a, 0);
    ASSERT_EQ(dist_add_cond(tree, 0, b), 0);
    const QueryResult nan_result = {measure_nan(), 3, {measure_nan(), 0, measure_nan()}};
    std::string tsv, json;
    for (int format : {OUT_TSV, OUT_JSON}) {
        char* data = nullptr;
        std::size_t size = 0;
        std::FILE* f = open_memstream(&data, &size);
        dm_write_result(f, tree, {format, 6, SIGNIF_G, "infgain"}, nan_result);
        std::fclose(f);
        (format == OUT_TSV ? tsv : json).assign(data, size);
        std::free(data);
    }
    EXPECT_EQ(tsv, "infgain\tA\tB\t\tnan\t3\tnan\t0\tnan\n");
    EXPECT_EQ(json, "{\"measure\":\"infgain\",\"a\":\"A\",\"b\":\"B\",\"conditions\":[],\"value\":null,\"weight\":3,"
                    "\"statistic\":null,\"df\":0,\"p_value\":null}\n");
    dist_delete(tree, 0);
    attribute_delete(a);
    attribute_delete(b);
}

TEST(DepmeterResults, MeasuresNameTheirTest)
{
    EXPECT_STREQ(measure_option(0, 16), "chi2");
    EXPECT_STREQ(measure_option(1, 20), "mutspc");
    EXPECT_STREQ(measure_option(1, 6), "");
    EXPECT_STREQ(measure_option(0, 99), "");
}

} // namespace
