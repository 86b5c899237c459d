// End-to-end: depmeter counts the queries of each attribute set through one
// joint table; its results are those of every query counted on its own
// (counted here, tuple by tuple): possibilistic (with and without -w, with
// whole and fractional weights) to the last bit in every format; with
// fractional weights (-n) at the default digits, and to about 12 digits
// at full precision (the joint tables' sums are exact, the per-query sums
// rounded at every addition).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "counted_queries.h"
#include "modelkit/measures.h"
#include "modelkit/output.h"
#include "depmeter/results.h"
#include "tests/support/run_program.h"

namespace {

// Five attributes of 2 to 4 values, every pair under no, one and two
// conditions; 3,000 records with unknown values ("?", one in 8) and a
// fractional weight each (whole with `whole`).
void write_case(ScratchDir* dir, bool whole)
{
    const int sizes[] = {3, 2, 4, 2, 3};
    const int n = 5;
    std::string dom;
    for (int a = 0; a < n; a++) {
        dom += "dom(x" + std::to_string(a) + ") = {";
        for (int v = 0; v < sizes[a]; v++) dom += (v ? ", v" : "v") + std::to_string(v);
        dom += "};\n";
    }
    for (int a = 0; a < n; a++)
        for (int b = a + 1; b < n; b++) {
            const std::string pair = "CI(x" + std::to_string(a) + ", x" + std::to_string(b);
            dom += pair + ");\n";
            for (int c = 0; c < n; c++) {
                if (c == a || c == b) continue;
                dom += pair + " | x" + std::to_string(c) + ");\n";
                for (int d = c + 1; d < n; d++)
                    if (d != a && d != b) dom += pair + " | x" + std::to_string(c) + ", x" + std::to_string(d) + ");\n";
            }
        }
    std::mt19937 rng(42);
    std::string tab = "x0 x1 x2 x3 x4 w\n";
    for (int r = 0; r < 3000; r++) {
        for (int a = 0; a < n; a++)
            tab += (rng() % 8 == 0 ? std::string("?") : "v" + std::to_string(rng() % static_cast<unsigned>(sizes[a]))) + " ";
        char w[32];
        if (whole)
            std::snprintf(w, sizeof w, "%u\n", static_cast<unsigned>(rng() % 5));
        else
            std::snprintf(w, sizeof w, "%.3f\n", 0.001 * static_cast<double>(rng() % 4000));
        tab += w;
    }
    ASSERT_TRUE(dir->put("q.dom", dom));
    ASSERT_TRUE(dir->put("t.wtab", tab));
}

// The result file of the counted queries in the format, as depmeter writes it.
std::string expected(const CountedQueries& counted, int mode, const char* measure, int format, int digits)
{
    const int code = measure_code(mode, measure);
    const ResultFormat fmt = {format, digits, SIGNIF_NONE, measure};
    std::FILE* file = std::tmpfile();
    dm_write_result_header(file, fmt);
    for (DistTree* tree : counted.trees()) {
        QueryResult result;
        double param = 2.0;
        EXPECT_EQ(dm_query_result(tree, code, &param, fmt, counted.total_weight(), &result), 0);
        dm_write_result(file, tree, fmt, result);
    }
    std::string text;
    std::rewind(file);
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    std::fclose(file);
    return text;
}

std::string results(const ScratchDir& dir, std::vector<std::string> args)
{
    args.push_back("q.dom");
    args.push_back("t.wtab");
    args.push_back("-");
    ProgramResult r = run_program(DEPMETER_EXE, "depmeter", args, "", dir.dir());
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// The values of text result lines ("... = value;").
std::vector<double> values_of(const std::string& text)
{
    std::vector<double> values;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        values.push_back(std::strtod(line.c_str() + line.rfind("= ") + 2, nullptr));
    return values;
}

} // namespace

TEST(DepmeterJointModes, PossibilisticResultsAreThoseOfEachQuery)
{
    for (bool whole : {true, false}) {
        ScratchDir dir;
        write_case(&dir, whole);
        // A possibilistic tree always spreads: -w changes nothing.
        CountedQueries counted(dir.path("q.dom"), dir.path("t.wtab"), nullptr, true, DIST_POSS, 1);
        for (const char* measure : {"spcgain", "spcsgr2", "chi2", "mutspc", "wdiff"})
            for (const char* spread : {"-m", "-mw"}) {
                SCOPED_TRACE(std::string(measure) + " " + spread + (whole ? " whole" : " fractional"));
                EXPECT_EQ(results(dir, {spread, "-n", "-o17", "-e", measure}), expected(counted, 1, measure, OUT_TEXT, 17));
                EXPECT_EQ(results(dir, {spread, "-n", "--format=tsv", "-e", measure}),
                          expected(counted, 1, measure, OUT_TSV, 6));
            }
    }
}

TEST(DepmeterJointModes, FractionalWeightsGiveTheResultsOfEachQueryAtTheDefaultDigits)
{
    ScratchDir dir;
    write_case(&dir, false);
    CountedQueries counted(dir.path("q.dom"), dir.path("t.wtab"));
    for (const char* measure : {"infgain", "infsgr1", "qigain", "ginisym", "wdiff", "chi2"}) {
        SCOPED_TRACE(measure);
        EXPECT_EQ(results(dir, {"-n", "-e", measure}), expected(counted, 0, measure, OUT_TEXT, 6));
        const std::vector<double> got = values_of(results(dir, {"-n", "-o17", "-e", measure}));
        const std::vector<double> want = values_of(expected(counted, 0, measure, OUT_TEXT, 17));
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t q = 0; q < got.size(); q++)
            EXPECT_NEAR(got[q], want[q], 1e-12 * (1 + std::fabs(want[q]))) << "query " << q;
    }
}
