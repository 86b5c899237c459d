// The evaluation driver: marginals, dispatch, the weighted mean over the
// condition instances, and the queries that cannot be evaluated.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "measures_test_tree.h"

namespace {

// Tests the marginals of single instances and the evaluation of whole trees. Trees are built by
// hand from tables, one instance per condition value, and measure_eval is expected to return the
// mean of the instances' values, weighted by their totals in probabilistic mode and by their
// heights in possibilistic mode. Expected values come from reference functions working on the same
// tables or from worked figures. Queries without weight give 0, while unusable codes or trees give
// one particular NaN, which is compared by its bits because a NaN is not equal to itself.
bool is_measure_nan(double v) { return std::bit_cast<std::uint64_t>(v) == 0xFFF8000000000000ULL; }

TEST(Marginals, SumsOfRowsAndColumnsSkippingMissingRows)
{
    HandTree t(0, 3, 2);
    HandInstance i(t, t.add_instance({{1, 2.5f}, {}, {4, 0.5f}}));
    // The total 8 is both returned and stored in the instance. The rows add up to 3.5 and 4.5, the
    // columns to 1 + 4 = 5 and 2.5 + 0.5 = 3, and the missing row in between keeps its place with
    // 0.
    EXPECT_EQ(prob_marginals(i.in), 8.0);
    EXPECT_EQ(i.in.n, 8.0);
    EXPECT_EQ(i.mB, (std::vector<double>{3.5f, 0, 4.5f}));
    EXPECT_EQ(i.mA, (std::vector<double>{5, 3}));
}

TEST(Marginals, MaximaOfRowsAndColumnsAndHeight)
{
    HandTree t(1, 3, 2);
    HandInstance i(t, t.add_instance({{1, 2.5f}, {}, {4, 0.5f}}));
    i.mB[1] = 9; // left over from another instance
    i.mA[0] = 9;
    // The maxima have to start from 0, not from what the buffers hold: a 9 left in place would
    // exceed every degree here and survive as the maximum of the missing row and of column 0.
    EXPECT_EQ(poss_marginals(i.in), 4.0);
    EXPECT_EQ(i.in.n, 4.0);
    EXPECT_EQ(i.mB, (std::vector<double>{2.5f, 0, 4}));
    EXPECT_EQ(i.mA, (std::vector<double>{4, 2.5f}));
}

TEST(Marginals, DoublePrecisionSums)
{
    // 2^24 + 1 has no single-precision value: the sums keep it
    HandTree t(0, 2, 1);
    HandInstance i(t, t.add_instance({{16777216.0}, {1.0}}));
    EXPECT_EQ(prob_marginals(i.in), 16777217.0);
    EXPECT_EQ(i.in.mA[0], 16777217.0);
}

TEST(MeasureEval, QueriesThatCannotBeEvaluatedGiveNegativeQuietNan)
{
    struct Case {
        int type;
        int code;
    };
    // The tree itself is valid, so the NaN comes from the code alone. Codes 6, 12 and 17 have
    // values in probabilistic mode but none in possibilistic mode, so the mode has to be part of
    // the check.
    const Case cases[] = {
        {0, 0},  {0, 2},  {0, 3},  {0, 11}, {0, 20}, {0, 24}, {0, 25}, {0, 26}, {0, -1},
        {1, 0},  {1, 6},  {1, 12}, {1, 17}, {1, 24}, {1, 25}, {1, -5},
    };
    for (const Case& c : cases) {
        HandTree t(c.type, 2, 2);
        t.add_instance({{1, 2}, {3, 4}});
        double p = 2;
        EXPECT_TRUE(is_measure_nan(measure_eval(t.tree(), c.code, &p))) << c.type << " " << c.code;
    }
}

TEST(MeasureEval, TreeWithoutConditionLevelGivesNan)
{
    // The braces zero all members not set below, so this level, the only one of the tree, has no
    // link to another.
    DistLevel leaf{};
    leaf.count = 2;
    leaf.value = -1;
    DistTree tree{};
    tree.levels = &leaf;
    double p = 2;
    EXPECT_TRUE(is_measure_nan(measure_eval(&tree, 1, &p)));
    tree.type = 1;
    EXPECT_TRUE(is_measure_nan(measure_eval(&tree, 1, &p)));
}

TEST(MeasureEval, ModeOfTheTreeSelectsTheMeasure)
{
    // In possibilistic mode the expected degree is the smaller of the row and column maxima. Both
    // are (4, 3), which gives 4, 3, 3, 3 and the sum 2^2/3 + 1^2/3 = 5/3, not divided by a total.
    const Table four = {{4, 1}, {2, 3}};
    EXPECT_EQ(g6(eval_table(0, four, 16)), "0.166667"); // Pearson 5/3 over N = 10
    EXPECT_EQ(g6(eval_table(1, four, 16)), "1.66667");
}

TEST(MeasureEval, EmptyAndZeroWeightQueriesGiveZero)
{
    for (int type : {0, 1})
        for (int code : {1, 4, 5, 15, 16}) {
            // The three trees reach a zero weight in different ways: no instance at all, an
            // instance with zeros and a missing row, and an instance with no rows. A mean taken
            // over them would be 0/0. The null parameters must be accepted for code 15 too, though
            // it takes an exponent.
            HandTree empty(type, 2, 2, 3); // no condition instance occurred
            EXPECT_EQ(measure_eval(empty.tree(), code, nullptr), 0.0);
            HandTree zero(type, 2, 2);
            zero.add_instance({{0, 0}, {}});
            EXPECT_EQ(measure_eval(zero.tree(), code, nullptr), 0.0) << type << " " << code;
            HandTree missing(type, 2, 2);
            missing.add_instance({{}, {}});
            EXPECT_EQ(measure_eval(missing.tree(), code, nullptr), 0.0) << type << " " << code;
        }
}

// A three-way table n(c, b, a) of one condition attribute C.
using Cube = std::vector<Table>;

double cond_mutual_info_bits(const Cube& cube)
{
    // The sizes are read from the first instance, so the cube must not be empty and its tables
    // must have the same shape.
    const int nC = static_cast<int>(cube.size()), nB = static_cast<int>(cube[0].size()),
              nA = static_cast<int>(cube[0][0].size());
    double n = 0;
    for (const Table& t : cube)
        for (const auto& r : t)
            for (double x : r) n += x;
    double info = 0;
    for (int c = 0; c < nC; ++c) {
        double nc = 0;
        std::vector<double> ncb(nB, 0), nca(nA, 0);
        for (int b = 0; b < nB; ++b)
            for (int a = 0; a < nA; ++a) {
                nc += cube[c][b][a];
                ncb[b] += cube[c][b][a];
                nca[a] += cube[c][b][a];
            }
        for (int b = 0; b < nB; ++b)
            for (int a = 0; a < nA; ++a) {
                const double x = cube[c][b][a];
                // With the counts of one instance, p(b,a|c) / (p(b|c) p(a|c)) shortens to x nc /
                // (ncb nca). For the cell 10 of the second cube this is 10/42 log2(10 * 21 / (12 *
                // 11)). Empty cells are skipped because their term tends to 0 while the logarithm
                // does not exist.
                if (x > 0) info += x / n * std::log2(x * nc / (ncb[b] * nca[a]));
            }
    }
    return info;
}

double sum_of_chi2_over_total(const Cube& cube)
{
    double chi2 = 0, n = 0;
    for (const Table& t : cube) {
        double nc = 0;
        std::vector<double> rows(t.size(), 0), cols(t[0].size(), 0);
        for (std::size_t b = 0; b < t.size(); ++b)
            for (std::size_t a = 0; a < t[b].size(); ++a) {
                nc += t[b][a];
                rows[b] += t[b][a];
                cols[a] += t[b][a];
            }
        for (std::size_t b = 0; b < t.size(); ++b)
            for (std::size_t a = 0; a < t[b].size(); ++a) {
                // For an instance of weight 0 this is 0/0, a NaN, and the test e > 0 below rejects
                // it along with zero expectations.
                const double e = rows[b] * cols[a] / nc;
                if (e > 0) chi2 += (t[b][a] - e) * (t[b][a] - e) / e;
            }
        n += nc;
    }
    // The weighted mean of chi2(c) / n(c) with weights n(c) loses the factor n(c), which leaves
    // the plain sum of the statistics over the grand total.
    return chi2 / n;
}

// The position of a table in the cube is its condition value. cond_values may be larger than the
// cube, which leaves the remaining values without an instance.
double eval_cube(int type, const Cube& cube, int code, int cond_values, double exponent = 2)
{
    HandTree t(type, static_cast<int>(cube[0].size()), static_cast<int>(cube[0][0].size()), cond_values);
    for (std::size_t c = 0; c < cube.size(); ++c) t.add_instance(cube[c], static_cast<int>(c));
    return measure_eval(t.tree(), code, &exponent);
}

const Cube CUBES[] = {
    {{{3, 1, 0}, {2, 5, 4}}, {{1, 1, 6}, {4, 0.5f, 2}}},
    {{{10, 2}, {1, 8}}, {{2, 2}, {3, 3}}, {{0, 5}, {6, 0}}},
    {{{1, 2}, {2, 4}}, {{0, 0}, {0, 0}}, {{7, 1}, {1, 7}}}, // an instance of weight 0
};

TEST(MeasureEval, ConditionalInformationGainIsConditionalMutualInformation)
{
    for (const Cube& c : CUBES) {
        EXPECT_EQ(g6(eval_cube(0, c, 1, static_cast<int>(c.size()))), g6(cond_mutual_info_bits(c)));
        // condition values that never occurred change nothing
        EXPECT_EQ(g6(eval_cube(0, c, 1, static_cast<int>(c.size()) + 2)), g6(cond_mutual_info_bits(c)));
    }
}

TEST(MeasureEval, ConditionalChi2IsSumOfStatisticsOverTotal)
{
    for (const Cube& c : CUBES)
        EXPECT_EQ(g6(eval_cube(0, c, 16, static_cast<int>(c.size()))), g6(sum_of_chi2_over_total(c)));
}

TEST(MeasureEval, PossibilisticInstancesAreWeightedByTheirHeights)
{
    // heights 1 and 4; the instances' values are the worked figures
    const Cube cube = {{{1, 0.5f}, {0.5f, 1}}, {{4, 1}, {2, 3}}, {{0, 0}, {0, 0}}};
    struct Case {
        int code;
        double first, second;
    };
    // The first figure of a case belongs to the instance of height 1, the second to that of height
    // 4. Code 15 therefore gives (0.25 * 1 + 6 * 4) / 5 = 4.85; the third instance has height 0
    // and adds nothing to either sum.
    const Case cases[] = {
        {1, 0.5, std::log2(8.0 / 3.0)},
        {15, 0.25, 6},
        {16, 0.5, 5.0 / 3.0},
        {20, std::log(2.0), std::log(3.0) + 2 * std::log(1.5)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(g6(eval_cube(1, cube, c.code, 3)), g6((c.first * 1 + c.second * 4) / 5)) << c.code;
}

TEST(MeasureEval, ProbabilisticInstancesAreWeightedByTheirTotals)
{
    // the diagonal instance (N = 4) gives 1 and 0.5, the independent one
    // (N = 18) 88/254 and 88/342
    const Cube cube = {{{2, 0, 0}, {0, 2, 0}}, {{1, 2, 3}, {2, 4, 6}}};
    // The independent instance has marginal quadratic entropies 8/9 and 11/9 and the joint one
    // 127/81. The gain is 171/81 - 127/81 = 44/81, hence the ratios 44/127 = 88/254 and 44/171 =
    // 88/342.
    EXPECT_EQ(g6(eval_cube(0, cube, 9, 2)), g6((1.0 * 4 + 88.0 / 254 * 18) / 22));
    EXPECT_EQ(g6(eval_cube(0, cube, 10, 2)), g6((0.5 * 4 + 88.0 / 342 * 18) / 22));
}

} // namespace
