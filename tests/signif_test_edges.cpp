// Significance tests on small hand-made query trees: the degrees of freedom
// with empty rows, columns and condition instances, zero counts, fractional
// counts, df = 0, and the distribution function at known points.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "measures_test_tree.h"
#include "modelkit/signif.h"

namespace {

struct Outcome {
    double statistic, df, p_value;
};

Outcome test_of(HandTree& t, int test)
{
    Signif s{};
    EXPECT_EQ(signif_eval(t.tree(), test, &s), 0);
    return {s.statistic, s.df, s.p_value};
}

Outcome test_table(const Table& rows, int test)
{
    std::size_t nA = 0;
    for (const auto& r : rows) nA = r.size() > nA ? r.size() : nA;
    HandTree t(0, static_cast<int>(rows.size()), static_cast<int>(nA));
    t.add_instance(rows);
    return test_of(t, test);
}

TEST(Signif, TestOfEachMeasure)
{
    EXPECT_EQ(signif_test(0, 1), SIGNIF_G);
    EXPECT_EQ(signif_test(0, 4), SIGNIF_G);
    EXPECT_EQ(signif_test(0, 5), SIGNIF_G);
    EXPECT_EQ(signif_test(0, 16), SIGNIF_PEARSON);
    EXPECT_EQ(signif_test(0, 17), SIGNIF_PEARSON);
    for (int code : {0, 6, 9, 10, 12, 15, 20, 25, -1})
        EXPECT_EQ(signif_test(0, code), SIGNIF_NONE) << code;
    for (int code : {1, 4, 5, 15, 16, 20}) EXPECT_EQ(signif_test(1, code), SIGNIF_NONE) << code;
}

// Figures from SciPy 1.10.1: chi2_contingency(t, correction=False) with and
// without lambda_="log-likelihood".
struct TableCase {
    const char* name;
    Table rows;
    double g, x2, df, p_g, p_x2;
};

TEST(Signif, SmallTablesWithZeroAndFractionalCounts)
{
    const TableCase cases[] = {
        {"zero cell", {{3, 0}, {1, 4}}, 6.086330653577246, 4.8, 1, 0.013623172272003665,
         0.028459736916310638},
        {"fractional counts", {{2.5f, 0.5f}, {1.25f, 4.75f}}, 3.3812306536407233, 3.2142857142857144, 1,
         0.0659427993304357, 0.07299804543011573},
        // an empty row and an empty column take no degrees of freedom
        {"empty row and column", {{3, 0, 0}, {}, {1, 4, 0}}, 6.086330653577246, 4.8, 1,
         0.013623172272003665, 0.028459736916310638},
        {"zero row", {{3, 0}, {0, 0}, {1, 4}}, 6.086330653577246, 4.8, 1, 0.013623172272003665,
         0.028459736916310638},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome g = test_table(c.rows, SIGNIF_G), x = test_table(c.rows, SIGNIF_PEARSON);
        EXPECT_NEAR(g.statistic, c.g, 1e-12 * c.g);
        EXPECT_NEAR(x.statistic, c.x2, 1e-12 * c.x2);
        EXPECT_EQ(g.df, c.df);
        EXPECT_EQ(x.df, c.df);
        EXPECT_NEAR(g.p_value, c.p_g, 1e-12 * c.p_g);
        EXPECT_NEAR(x.p_value, c.p_x2, 1e-12 * c.p_x2);
    }
}

TEST(Signif, NoDegreesOfFreedomMeansNoEvidence)
{
    const Table tables[] = {
        {{5}, {3}},           // A with one value
        {{2, 7, 1}},          // B with one value
        {{0, 4}, {0, 6}},     // one column occurs
        {{}, {}},             // nothing counted
        {{0, 0}, {0, 0}},     // a zero instance
    };
    for (const Table& rows : tables)
        for (int test : {SIGNIF_G, SIGNIF_PEARSON}) {
            Outcome o = test_table(rows, test);
            EXPECT_EQ(o.statistic, 0.0);
            EXPECT_EQ(o.df, 0.0);
            EXPECT_EQ(o.p_value, 1.0);
        }
}

TEST(Signif, ConditionalQuerySumsOverTheInstances)
{
    // C = 0 and C = 2 hold the zero-cell table, C = 1 a table with one
    // column, C = 3 an empty instance, C = 4 never occurs: the product rule
    // would count 5 degrees of freedom, the instances that can vary give 2.
    HandTree t(0, 2, 2, 5);
    t.add_instance({{3, 0}, {1, 4}}, 0);
    t.add_instance({{2, 0}, {5, 0}}, 1);
    t.add_instance({{3, 0}, {1, 4}}, 2);
    t.add_instance({{0, 0}, {}}, 3);
    Outcome g = test_of(t, SIGNIF_G), x = test_of(t, SIGNIF_PEARSON);
    EXPECT_NEAR(g.statistic, 2 * 6.086330653577246, 1e-12);
    EXPECT_NEAR(x.statistic, 2 * 4.8, 1e-12);
    EXPECT_EQ(g.df, 2.0);
    EXPECT_EQ(x.df, 2.0);
    EXPECT_NEAR(x.p_value, std::exp(-4.8), 1e-15); // chi^2(2) tail: exp(-x/2)
}

TEST(Signif, CaseWeightSumsEveryCount)
{
    HandTree t(0, 2, 2, 3);
    t.add_instance({{3, 0.5f}, {1, 4}}, 0);
    t.add_instance({{0, 0}, {2.25f}}, 2);
    EXPECT_EQ(signif_case_weight(t.tree()), 10.75);
    HandTree empty(0, 2, 3);
    EXPECT_EQ(signif_case_weight(empty.tree()), 0.0);
}

TEST(Signif, UpperTailOfTheChiSquaredDistribution)
{
    // SciPy 1.10.1: chi2.sf(x, df)
    const double points[][3] = {
        {1, 1, 0.31731050786291115},
        {10, 3, 0.018566135463043251},
        {10000.0, 10000.0, 0.49811936596618267},
        {0.5, 20, 0.99999999999979061},
        {3.841458820694124, 1, 0.049999999999999892},
    };
    for (const auto& p : points) EXPECT_NEAR(signif_p_value(p[0], p[1]) / p[2], 1.0, 1e-12) << p[0];
    EXPECT_EQ(signif_p_value(2000, 1), 0.0); // below the smallest double
    EXPECT_EQ(signif_p_value(0, 3), 1.0);
    EXPECT_EQ(signif_p_value(0, 0), 1.0);
    EXPECT_EQ(signif_p_value(std::numeric_limits<double>::infinity(), 2), 0.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(signif_p_value(nan, 1)));
    EXPECT_TRUE(std::isnan(signif_p_value(1, nan)));
    EXPECT_TRUE(std::isnan(signif_p_value(-1, 1)));
    EXPECT_TRUE(std::isnan(signif_p_value(1, -1)));
}

} // namespace
