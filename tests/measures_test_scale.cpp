// Counts of any size: every measure of both modes, and the statistics of the
// tests, on tables of counts times w from 1 to 1e300 (and 1e-300), against
// their values at w = 1; and the bounds of the gains and ratios, which
// rounding must not pass.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "measures_test_tree.h"
#include "modelkit/signif.h"

namespace {

const double WEIGHTS[] = {1, 1e10, 1e77, 1e78, 1e154, 1e160, 1e200, 1e300, 1e-300};

Table times(const Table& t, double w)
{
    Table scaled = t;
    for (auto& row : scaled)
        for (double& x : row) x *= w;
    return scaled;
}

// The mean over two condition instances of different size.
double eval_conditional(int type, const Table& first, const Table& second, int code, double exponent)
{
    HandTree t(type, 2, 2, 2);
    t.add_instance(first, 0);
    t.add_instance(second, 1);
    return measure_eval(t.tree(), code, &exponent);
}

// A measure's value for counts times w, given its value v at w = 1 and the
// power of w it scales with.
void expect_scaled(double got, double v, double w, double power, const std::string& what)
{
    const double want = v * std::pow(w, power);
    if (!std::isfinite(want) || want == 0 || std::fpclassify(want) == FP_SUBNORMAL) {
        // the value itself lies beyond the doubles: it is rounded to inf or
        // (nearly) 0, never replaced by another number
        if (std::isinf(want)) EXPECT_EQ(got, want) << what;
        else EXPECT_LE(std::fabs(got), 1e-300) << what;
        return;
    }
    EXPECT_NEAR(got / want, 1.0, 1e-13) << what << ": " << got << " for " << want;
}

struct ScaleCase {
    int type, code;
    double exponent, power; // the measure's parameter and the power of w it scales with
};

const ScaleCase SCALE_CASES[] = {
    // probabilistic: every measure is scale-invariant
    {0, 1, 2, 0}, {0, 4, 2, 0}, {0, 5, 2, 0}, {0, 6, 2, 0}, {0, 9, 2, 0}, {0, 10, 2, 0}, {0, 12, 2, 0},
    {0, 15, 1, 0}, {0, 15, 2, 0}, {0, 15, 0.5, 0}, {0, 15, 0, 0}, {0, 16, 2, 0}, {0, 17, 2, 0},
    // possibilistic: the gain, chi^2 and mutual specificity scale with w, the
    // weighted differences with w^(p + 1), the ratios not at all
    {1, 1, 2, 1}, {1, 4, 2, 0}, {1, 5, 2, 0}, {1, 15, 1, 2}, {1, 15, 2, 3}, {1, 15, 0.5, 1.5},
    {1, 16, 2, 1}, {1, 20, 2, 1},
};

TEST(MeasureScale, EveryMeasureOfBothModesAtEveryWeight)
{
    const Table tables[] = {{{1, 1}, {1, 0}}, {{4, 1}, {2, 3}}, {{3, 0, 1}, {1, 2, 0}, {0.5, 0, 4}}};
    const Table second = {{2, 1}, {0, 3}};
    for (const ScaleCase& c : SCALE_CASES) {
        for (const Table& table : tables) {
            const double at1 = eval_table(c.type, table, c.code, c.exponent);
            ASSERT_TRUE(std::isfinite(at1)) << c.type << " " << c.code;
            for (double w : WEIGHTS) {
                const std::string what = "mode " + std::to_string(c.type) + " code " + std::to_string(c.code) +
                                         " p " + std::to_string(c.exponent) + " w " + std::to_string(w);
                expect_scaled(eval_table(c.type, times(table, w), c.code, c.exponent), at1, w, c.power, what);
            }
        }
        // two instances whose counts lie 1e-5 apart: the weighted mean
        const Table first = tables[0];
        const double at1 = eval_conditional(c.type, first, times(second, 1e-5), c.code, c.exponent);
        for (double w : WEIGHTS)
            expect_scaled(eval_conditional(c.type, times(first, w), times(second, w * 1e-5), c.code, c.exponent),
                          at1, w, c.power, "conditional code " + std::to_string(c.code) + " w " + std::to_string(w));
    }
}

// Exponents whose powers of the counts overflow: the differences are taken
// relative to the total first, so the sum is tiny, not 0/0.
TEST(MeasureScale, LargeExponentsOfTheWeightedDifferences)
{
    for (double w : WEIGHTS) {
        const double v = eval_table(0, times({{1, 1}, {1, 0}}, w), 15, 400);
        EXPECT_FALSE(std::isnan(v)) << w;
        EXPECT_GE(v, 0) << w;
        EXPECT_LT(v, 1e-300) << w;
    }
}

// Both statistics scale with the counts; their degrees of freedom do not, and
// the p-value is that of the scaled statistic.
TEST(MeasureScale, TestStatisticsScaleWithTheCounts)
{
    const Table table = {{1, 1}, {1, 0}};
    for (int test : {SIGNIF_G, SIGNIF_PEARSON}) {
        Signif at1{};
        {
            HandTree t(0, 2, 2);
            t.add_instance(table);
            ASSERT_EQ(signif_eval(t.tree(), test, &at1), 0);
        }
        EXPECT_EQ(at1.df, 1);
        for (double w : WEIGHTS) {
            HandTree t(0, 2, 2);
            t.add_instance(times(table, w));
            Signif s{};
            ASSERT_EQ(signif_eval(t.tree(), test, &s), 0);
            EXPECT_EQ(s.df, 1) << w;
            EXPECT_NEAR(s.statistic / (at1.statistic * w), 1.0, 1e-13) << test << " " << w;
            EXPECT_EQ(s.p_value, signif_p_value(s.statistic, s.df)) << test << " " << w;
        }
    }
}

// A perfectly dependent table gains its entropy: 1 bit for two equally
// frequent values (exactly, from whole counts), log2 3 for three; the ratios
// reach 1 and 1/2. Rounding may fall short of a bound, never pass it.
void expect_reaches(double got, double bound, const std::string& what)
{
    EXPECT_LE(got, bound) << what;
    EXPECT_NEAR(got / bound, 1.0, 1e-13) << what;
}

TEST(MeasureBounds, PerfectDependenceReachesTheBounds)
{
    EXPECT_EQ(eval_table(0, {{2, 0}, {0, 2}}, 1), 1.0);
    EXPECT_EQ(eval_table(0, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 1), std::log2(3.0));
    for (double w : WEIGHTS) {
        const std::string at = " w " + std::to_string(w);
        const Table two = times({{1, 0}, {0, 1}}, w);
        const struct {
            int type, code;
            double bound;
        } bounds[] = {{0, 1, 1}, {0, 4, 1}, {0, 5, 0.5}, {0, 9, 1}, {0, 10, 0.5}, {0, 12, 1}, {0, 16, 1},
                      {0, 17, 1}, {1, 1, w}, {1, 4, 1}, {1, 5, 0.5}};
        for (const auto& b : bounds)
            expect_reaches(eval_table(b.type, two, b.code), b.bound,
                           "mode " + std::to_string(b.type) + " code " + std::to_string(b.code) + at);
        const Table three = times({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, w);
        expect_reaches(eval_table(0, three, 1), std::log2(3.0), "three" + at);
        expect_reaches(eval_table(1, three, 1), w * std::log2(3.0), "three possibilistic" + at);
    }
}

// Random tables of whole and fractional counts: no gain passes the smaller
// marginal entropy's bound and no bounded ratio leaves its range.
TEST(MeasureBounds, RandomTablesStayWithinTheBounds)
{
    std::mt19937 random(27);
    std::uniform_int_distribution<int> size(1, 4), count(0, 6);
    for (int round = 0; round < 2000; ++round) {
        const int nB = size(random), nA = size(random);
        Table table(nB, std::vector<double>(nA));
        for (auto& row : table)
            for (double& x : row) x = round % 2 ? count(random) : count(random) * 0.1;
        // a diagonal now and then: the bounds are reached
        if (round % 7 == 0)
            for (int b = 0; b < nB; ++b)
                for (int a = 0; a < nA; ++a) table[b][a] = a == b ? 3 : 0;
        const double max_bits = std::log2(std::min(nA, nB));
        EXPECT_LE(eval_table(0, table, 1), max_bits) << round;
        for (int code : {4, 9, 12, 17}) {
            const double v = eval_table(0, table, code);
            EXPECT_GE(v, 0) << round << " " << code;
            EXPECT_LE(v, 1) << round << " " << code;
        }
        for (int code : {5, 10}) EXPECT_LE(eval_table(0, table, code), 0.5) << round << " " << code;
        EXPECT_LE(eval_table(0, table, 16), std::min(nA, nB) - 1.0) << round;
        EXPECT_LE(eval_table(1, table, 4), 1) << round;
        EXPECT_LE(eval_table(1, table, 5), 0.5) << round;
    }
}

} // namespace
