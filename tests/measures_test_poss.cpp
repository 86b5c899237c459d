// Possibilistic measures, nonspecificity and the sort of degrees: worked
// examples, and the definitions evaluated here from the table (alpha-cut
// integrals of the nonspecificity, minima of the projections).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "measures_test_tree.h"

namespace {

// Nonspecificity as the integral over alpha of ln |alpha-cut|.
double ref_nonspec(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    double u = 0, level = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        // Equal values and zeros do not raise the level, so they add no step of their own; they
        // count through the size of the cut.
        if (v[i] <= level) continue;
        // In ascending order the values from i on are those that reach v[i], so the cut has
        // v.size() - i elements between the old level and the new one. For 0.2, 0.5, 0.5, 1 the
        // sum is 0.2 ln 4 + 0.3 ln 3 + 0.5 ln 1 = 0.606843.
        u += (v[i] - level) * std::log(static_cast<double>(v.size() - i));
        level = v[i];
    }
    return u;
}

// Maxima of the rows and columns of a table, and its cells in one list.
struct Proj {
    std::vector<double> rows, cols, cells;
};

Proj projections(const Table& t)
{
    Proj p;
    std::size_t nA = 0;
    // A missing row is an empty vector, so the number of columns comes from the longest row. Such
    // a row gets the maximum 0 and adds no cells, which is harmless because zeros do not change
    // the nonspecificity.
    for (const auto& r : t) nA = std::max(nA, r.size());
    p.cols.assign(nA, 0.0);
    for (const auto& r : t) {
        double m = 0;
        for (std::size_t a = 0; a < r.size(); ++a) {
            m = std::max(m, static_cast<double>(r[a]));
            p.cols[a] = std::max(p.cols[a], static_cast<double>(r[a]));
            p.cells.push_back(r[a]);
        }
        p.rows.push_back(m);
    }
    return p;
}

double ref_measure(const Table& t, int code, double exponent)
{
    const Proj p = projections(t);
    const double ua = ref_nonspec(p.cols), ub = ref_nonspec(p.rows), uab = ref_nonspec(p.cells);
    // For the table CROSS both projections are (1, 1) with nonspecificity ln 2, and the cells have
    // 0.5 ln 4 + 0.5 ln 2 = 1.5 ln 2. The gain is 0.5 ln 2: 0.5 bits for code 1, 1/3 of the joint
    // value for code 4 and 1/4 of the sum for code 5.
    const double gain = ua + ub - uab;
    switch (code) {
    // Where the gain is 0 by definition, rounding can push the difference slightly below; it is
    // cut off so that the printed result is not a negative number.
    case 1: return std::max(0.0, gain / std::log(2.0));
    case 4: return uab > 0 ? std::max(0.0, gain / uab) : 0.0;
    case 5: return ua + ub > 0 ? std::max(0.0, gain / (ua + ub)) : 0.0;
    }
    double s = 0;
    for (std::size_t b = 0; b < t.size(); ++b)
        for (std::size_t a = 0; a < t[b].size(); ++a) {
            // A cell is at most the maximum of its row and of its column, so d <= m. A positive d
            // thus implies a positive m, and the logarithm below is defined.
            const double d = t[b][a], m = std::min(p.rows[b], p.cols[a]);
            if (code == 15) s += d * std::pow(std::fabs(m - d), exponent);
            if (code == 16 && m > 0) s += (m - d) * (m - d) / m;
            if (code == 20 && d > 0) s -= d * std::log(d / m);
        }
    return s;
}

const int POSS_CODES[] = {1, 4, 5, 15, 16, 20};

TEST(Nonspecificity, Figures)
{
    struct Case {
        std::vector<double> values;
        const char* expected;
    };
    const Case cases[] = {
        {{0.2f, 1, 0.5f, 0.5f}, "0.606843"},
        {{0.2f, 1, 0, 0.5f, 0, 0.5f}, "0.606843"}, // zeros change nothing
        {{1, 1}, "0.693147"},
        {{3, 3, 3}, "3.29584"}, // 3 ln 3
        {{0, 0, 0}, "0"},
        {{2}, "0"},
        {{}, "0"},
    };
    for (const Case& c : cases) {
        // The function reorders its argument, so it gets a copy of the constant case. For the
        // empty list data() may be null, with a count of 0.
        std::vector<double> v = c.values;
        EXPECT_EQ(g6(nonspecificity(v.data(), static_cast<int>(v.size()))), c.expected);
    }
}

TEST(Nonspecificity, SortsTheValuesInPlace)
{
    std::vector<double> v = {0.2f, 1, 0.5f, 0, 0.5f};
    nonspecificity(v.data(), 5);
    EXPECT_EQ(v, (std::vector<double>{0, 0.2f, 0.5f, 0.5f, 1}));
}

TEST(Nonspecificity, AgreesWithTheAlphaCutIntegral)
{
    std::mt19937 gen(7);
    std::uniform_int_distribution<int> level(0, 8);
    for (int n = 2; n < 60; n += 3) {
        std::vector<double> v(n);
        std::vector<double> d(n);
        // Nine levels in steps of 1/8 give many ties and zeros and are exact in binary. The second
        // copy, d, keeps the values in their drawn order for the reference.
        for (int i = 0; i < n; ++i) d[i] = v[i] = static_cast<double>(level(gen)) * 0.125f;
        EXPECT_EQ(g6(nonspecificity(v.data(), n)), g6(ref_nonspec(d))) << n;
    }
}

TEST(SortFloats, SortsAscending)
{
    std::mt19937 gen(11);
    std::vector<std::vector<double>> lists = {{}, {1}, {2, 1}, {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}};
    for (int n : {5, 12, 13, 17, 40, 100, 1000, 5000}) {
        // Inputs of different order for each length: random, many duplicates, ascending,
        // descending, and rising then falling, such as 0, 1, 2, 2, 1 for n = 5.
        std::vector<double> random(n), few(n), up(n), down(n), organ(n);
        std::uniform_real_distribution<double> any(-100, 100);
        std::uniform_int_distribution<int> small(0, 3);
        for (int i = 0; i < n; ++i) {
            random[i] = any(gen);
            few[i] = static_cast<double>(small(gen));
            up[i] = static_cast<double>(i);
            down[i] = static_cast<double>(n - i);
            organ[i] = static_cast<double>(std::min(i, n - i));
        }
        for (auto* l : {&random, &few, &up, &down, &organ}) lists.push_back(*l);
    }
    // The list is taken by value because it is sorted in place.
    for (std::vector<double> v : lists) {
        std::vector<double> expected = v;
        std::sort(expected.begin(), expected.end());
        sort_floats(v.data(), static_cast<int>(v.size()));
        EXPECT_EQ(v, expected) << v.size();
    }
}

TEST(SortFloats, ValuesThatDoNotCompareStayInsideTheList)
{
    // NaN degrees cannot be ordered; the sort must still end without
    // leaving the list and keep every value.
    std::mt19937 gen(3);
    for (int n : {3, 20, 64, 300}) {
        std::vector<double> v(n);
        for (int i = 0; i < n; ++i) v[i] = (gen() % 4 == 0) ? NAN : static_cast<double>(gen() % 50);
        // x != x holds for NaN alone. The order of the result is not checked, as NaN has no place
        // in an ascending order; what is compared is the number of NaN values before and after.
        const auto nans = std::count_if(v.begin(), v.end(), [](double x) { return x != x; });
        sort_floats(v.data(), n);
        EXPECT_EQ(std::count_if(v.begin(), v.end(), [](double x) { return x != x; }), nans);
    }
}

// The expected value is the text that g6 returns, so it has to be written in that form: "6", not
// "6.0".
struct FigureCase {
    const char* label;
    Table rows;
    int code;
    double exponent;
    const char* expected;
};

const Table CROSS = {{1, 0.5f}, {0.5f, 1}};
const Table FOUR = {{4, 1}, {2, 3}};
// Each cell equals the smaller of its row maximum (1 or 0.8) and column maximum (1 or 0.5), which
// is why all measures are 0 for this table.
const Table INDEP = {{1, 0.5f}, {0.8f, 0.5f}};
// The degrees need not be scaled to 1: the gain is 3 log2 3 = 4.75489. Code 16 counts the six
// empty cells with 3^2/3 each, together 18, while codes 15 and 20 weight a cell by its own degree
// and give 0.
const Table DIAG3 = {{3, 0, 0}, {0, 3, 0}, {0, 0, 3}};

const FigureCase FIGURES[] = {
    {"cross", CROSS, 1, 2, "0.5"},
    {"cross", CROSS, 4, 2, "0.333333"},
    {"cross", CROSS, 5, 2, "0.25"},
    {"cross", CROSS, 15, 2, "0.25"},
    {"cross", CROSS, 15, 1, "0.5"},
    {"cross", CROSS, 16, 2, "0.5"},
    {"cross", CROSS, 20, 2, "0.693147"},
    {"four", FOUR, 1, 2, "1.41504"},
    {"four", FOUR, 15, 2, "6"},
    {"four", FOUR, 16, 2, "1.66667"},
    {"four", FOUR, 20, 2, "1.90954"},
    {"diagonal 3", DIAG3, 1, 2, "4.75489"},
    {"diagonal 3", DIAG3, 4, 2, "1"},
    {"diagonal 3", DIAG3, 5, 2, "0.5"},
    {"diagonal 3", DIAG3, 15, 2, "0"},
    {"diagonal 3", DIAG3, 16, 2, "18"},
    {"diagonal 3", DIAG3, 20, 2, "0"},
    {"independent", INDEP, 1, 2, "0"},
    {"independent", INDEP, 4, 2, "0"},
    {"independent", INDEP, 5, 2, "0"},
    {"independent", INDEP, 15, 2, "0"},
    {"independent", INDEP, 16, 2, "0"},
    {"independent", INDEP, 20, 2, "0"},
    {"single cell", {{2.5f}}, 1, 2, "0"},
    {"single cell", {{2.5f}}, 4, 2, "0"},
    {"single cell", {{2.5f}}, 5, 2, "0"},
    {"missing row", {{4, 1}, {}, {2, 3}}, 1, 2, "1.41504"},
    {"missing row", {{4, 1}, {}, {2, 3}}, 16, 2, "1.66667"},
};

TEST(PossMeasures, WorkedFigures)
{
    for (const FigureCase& c : FIGURES)
        EXPECT_EQ(g6(eval_table(1, c.rows, c.code, c.exponent)), c.expected)
            << c.label << " code " << c.code << " exponent " << c.exponent;
}

const Table IRREGULAR[] = {
    {{0.3f, 0.9f, 0.1f}, {1, 0.4f, 0.4f}},
    {{5, 2}, {3, 3}, {0, 6}},
    {{2, 0, 7, 1}, {4, 4, 0, 2}, {1, 6, 3, 3}},
    {{4, 1, 2}, {}, {1, 6, 0}},
};

TEST(PossMeasures, AgreeWithDefinitionsOnIrregularTables)
{
    for (const Table& t : IRREGULAR) {
        for (int code : POSS_CODES)
            EXPECT_EQ(g6(eval_table(1, t, code)), g6(ref_measure(t, code, 2))) << code;
        // Code 15 is the one measure here that reads the exponent, so it alone is run with other
        // values than 2.
        for (double p : {1.0, 0.5, 3.0})
            EXPECT_EQ(g6(eval_table(1, t, 15, p)), g6(ref_measure(t, 15, p))) << p;
    }
}

TEST(PossMeasures, SpecificityGainSortsBothMarginalBuffers)
{
    HandTree t(1, 3, 2);
    HandInstance i(t, t.add_instance({{1, 2}, {7, 0}, {3, 3}}));
    poss_marginals(i.in);
    eval_spcgain(i.in, nullptr);
    // The row maxima were 2, 7, 3 and the column maxima 7, 3. After this call a buffer position no
    // longer belongs to its row or column, so the marginals must be computed again before a
    // measure that pairs them with cells.
    EXPECT_EQ(i.mB, (std::vector<double>{2, 3, 7}));
    EXPECT_EQ(i.mA, (std::vector<double>{3, 7}));
}

} // namespace
