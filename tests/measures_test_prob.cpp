// Probabilistic measures on single contingency tables: against the textbook
// figures (mutual information, entropies, Pearson's chi^2, the quadratic
// entropy) computed here from the table, and against worked examples.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "measures_test_tree.h"

namespace {

// Relative frequencies of a table and its marginals (missing rows are zeros).
struct Freqs {
    // Indexed by b, then a; pb and pa are the row and column sums of p.
    std::vector<std::vector<double>> p;
    std::vector<double> pb, pa;
    double n = 0;
};

Freqs freqs(const Table& t)
{
    Freqs f;
    std::size_t nA = 0;
    // The longest row gives the number of columns, as a missing row is an empty vector. Its
    // frequencies and its entry in pb stay 0, but it still counts in the size of pb, which code 17
    // depends on.
    for (const auto& r : t) nA = std::max(nA, r.size());
    f.p.assign(t.size(), std::vector<double>(nA, 0.0));
    f.pb.assign(t.size(), 0.0);
    f.pa.assign(nA, 0.0);
    // The total must be complete before the first division, hence two passes. A table without any
    // weight would divide by zero and is not a valid argument.
    for (std::size_t b = 0; b < t.size(); ++b)
        for (std::size_t a = 0; a < t[b].size(); ++a) f.n += t[b][a];
    for (std::size_t b = 0; b < t.size(); ++b)
        for (std::size_t a = 0; a < t[b].size(); ++a) {
            f.p[b][a] = t[b][a] / f.n;
            f.pb[b] += f.p[b][a];
            f.pa[a] += f.p[b][a];
        }
    return f;
}

double entropy(const std::vector<double>& p)
{
    double h = 0;
    // x ln x tends to 0 for x = 0, but computing it would multiply 0 by minus infinity and give a
    // NaN.
    for (double x : p)
        if (x > 0) h -= x * std::log(x);
    return h;
}

double joint_entropy(const Freqs& f)
{
    double h = 0;
    // The entropy is a plain sum over cells, so adding it up by rows is correct although a single
    // row does not sum to 1.
    for (const auto& row : f.p) h += entropy(row);
    return h;
}

double mutual_info(const Freqs& f) // in nats
{
    double i = 0;
    // A positive cell has positive row and column sums, so testing the cell is enough to protect
    // both the division and the logarithm.
    for (std::size_t b = 0; b < f.pb.size(); ++b)
        for (std::size_t a = 0; a < f.pa.size(); ++a)
            if (f.p[b][a] > 0) i += f.p[b][a] * std::log(f.p[b][a] / (f.pb[b] * f.pa[a]));
    return i;
}

double sum_sq(const std::vector<double>& p)
{
    double s = 0;
    for (double x : p) s += x * x;
    return s;
}

// Two equally likely values give 2 (1 - 0.5) = 1, and a certain value gives 0.
double quad_entropy(const std::vector<double>& p) { return 2 * (1 - sum_sq(p)); }

double joint_quad_entropy(const Freqs& f)
{
    double s = 0;
    for (const auto& row : f.p) s += sum_sq(row);
    return 2 * (1 - s);
}

// The denominator is 0 when all weight lies in one cell. Testing the numerator as well turns a
// small negative rounding error into 0.
double ratio(double num, double den) { return den > 0 && num > 0 ? num / den : 0.0; }

double ref_measure(const Table& t, int code, double exponent)
{
    const Freqs f = freqs(t);
    // The entropies are in nats. Codes 4 and 5 divide nats by nats and need no conversion, while
    // code 1 divides by ln 2 to get bits.
    const double hab = joint_entropy(f), hsum = entropy(f.pa) + entropy(f.pb);
    const double q2ab = joint_quad_entropy(f), q2sum = quad_entropy(f.pa) + quad_entropy(f.pb);
    switch (code) {
    case 1: return std::max(0.0, mutual_info(f) / std::log(2.0));
    case 4: return ratio(mutual_info(f), hab);
    case 5: return ratio(mutual_info(f), hsum);
    case 6: return std::max(0.0, q2sum - q2ab);
    case 9: return ratio(q2sum - q2ab, q2ab);
    case 10: return ratio(q2sum - q2ab, q2sum);
    case 12: {
        // Both directions are added, each cell once over its row and once over its column. For
        // DIAG2 the squared marginals sum to 0.5 each, the cells give 1 by rows and 1 by columns,
        // and so the numerator is 2 - 1 = 1 over 2 - 1 = 1.
        double num = -sum_sq(f.pa) - sum_sq(f.pb);
        for (std::size_t b = 0; b < f.pb.size(); ++b)
            for (std::size_t a = 0; a < f.pa.size(); ++a) {
                if (f.pb[b] > 0) num += f.p[b][a] * f.p[b][a] / f.pb[b]; // p(b) p(a|b)^2
                if (f.pa[a] > 0) num += f.p[b][a] * f.p[b][a] / f.pa[a]; // p(a) p(b|a)^2
            }
        return ratio(num, 2 - sum_sq(f.pa) - sum_sq(f.pb));
    }
    case 15: {
        // Each difference is weighted by the frequency of its cell, so empty cells add nothing.
        // DIAG2 gives 2 * 0.5 * 0.25^2 = 0.0625. With exponent 0 the power is 1 even for a zero
        // difference, and the sum is that of the frequencies, 1.
        double s = 0;
        for (std::size_t b = 0; b < f.pb.size(); ++b)
            for (std::size_t a = 0; a < f.pa.size(); ++a)
                s += f.p[b][a] * std::pow(std::fabs(f.pa[a] * f.pb[b] - f.p[b][a]), exponent);
        return s;
    }
    case 16:
    case 17: {
        double chi2 = 0; // Pearson's statistic from observed and expected counts
        for (std::size_t b = 0; b < f.pb.size(); ++b)
            for (std::size_t a = 0; a < f.pa.size(); ++a) {
                // A row or column without weight makes e zero; such cells are skipped, as the
                // statistic would divide by it.
                const double e = f.pb[b] * f.pa[a] * f.n, o = f.p[b][a] * f.n;
                if (e > 0) chi2 += (o - e) * (o - e) / e;
            }
        // The sizes are those of the table, empty rows included. With a single row or column the
        // product is 0 and code 17 falls back to the plain quotient, which is 0 for such a table.
        const double df = (f.pb.size() - 1.0) * (f.pa.size() - 1.0);
        return code == 17 && df > 0 ? chi2 / f.n / df : chi2 / f.n;
    }
    }
    return NAN;
}

const int PROB_CODES[] = {1, 4, 5, 6, 9, 10, 12, 15, 16, 17};

struct TableCase {
    const char* label;
    Table rows;
};

// The last two tables have the same frequencies and size, so a missing row and a row of zeros are
// held to the same figures.
const TableCase IRREGULAR[] = {
    {"2x3", {{3, 1, 0}, {2, 5, 4}}},
    {"3x2 weighted", {{7.5f, 0.5f}, {1, 2}, {0, 3}}},
    {"3x3", {{10, 2, 1}, {3, 8, 2}, {1, 1, 12}}},
    {"2x4 skewed", {{0.25f, 6, 1, 1}, {9, 0.5f, 0.5f, 3}}},
    {"missing row", {{4, 1, 2}, {}, {1, 6, 0}}},
    {"row of zeros", {{4, 1, 2}, {0, 0, 0}, {1, 6, 0}}},
};

TEST(ProbMeasures, AgreeWithTextbookFiguresOnIrregularTables)
{
    for (const TableCase& c : IRREGULAR)
        for (int code : PROB_CODES)
            EXPECT_EQ(g6(eval_table(0, c.rows, code)), g6(ref_measure(c.rows, code, 2.0)))
                << c.label << " code " << code;
}

TEST(ProbMeasures, WeightedDifferencesOfAnyExponent)
{
    // Exponent 0 covers the power of a zero difference, 0.5 and 1.5 those that need a real power
    // function, and 2 the value used elsewhere.
    for (const TableCase& c : IRREGULAR)
        for (double p : {0.0, 0.5, 1.0, 2.0, 3.0, 1.5})
            EXPECT_EQ(g6(eval_table(0, c.rows, 15, p)), g6(ref_measure(c.rows, 15, p)))
                << c.label << " exponent " << p;
}

struct FigureCase {
    const char* label;
    Table rows;
    int code;
    double exponent;
    const char* expected;
};

// The second row is twice the first, so the cells equal the products of their marginals.
const Table INDEPENDENT = {{1, 2, 3}, {2, 4, 6}};
const Table DIAG2 = {{2, 0}, {0, 2}};
// For three equally likely pairs code 1 is log2 3 = 1.58496. Code 6 is 4/3 + 4/3 - 4/3 = 1.33333,
// and code 17 is the 2 of code 16 over (3-1)(3-1) = 4.
const Table DIAG3 = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

const FigureCase FIGURES[] = {
    {"independent", INDEPENDENT, 6, 2, "0.54321"},
    {"independent", INDEPENDENT, 9, 2, "0.346457"},
    {"independent", INDEPENDENT, 10, 2, "0.25731"},
    {"diagonal 2", DIAG2, 1, 2, "1"},
    {"diagonal 2", DIAG2, 4, 2, "1"},
    {"diagonal 2", DIAG2, 5, 2, "0.5"},
    {"diagonal 2", DIAG2, 6, 2, "1"},
    {"diagonal 2", DIAG2, 9, 2, "1"},
    {"diagonal 2", DIAG2, 10, 2, "0.5"},
    {"diagonal 2", DIAG2, 12, 2, "1"},
    {"diagonal 2", DIAG2, 15, 2, "0.0625"},
    {"diagonal 2", DIAG2, 15, 1, "0.25"},
    {"diagonal 2", DIAG2, 15, 0, "1"},
    {"diagonal 2", DIAG2, 16, 2, "1"},
    {"diagonal 2", DIAG2, 17, 2, "1"},
    {"diagonal 3", DIAG3, 1, 2, "1.58496"},
    {"diagonal 3", DIAG3, 4, 2, "1"},
    {"diagonal 3", DIAG3, 5, 2, "0.5"},
    {"diagonal 3", DIAG3, 6, 2, "1.33333"},
    {"diagonal 3", DIAG3, 9, 2, "1"},
    {"diagonal 3", DIAG3, 10, 2, "0.5"},
    {"diagonal 3", DIAG3, 12, 2, "1"},
    {"diagonal 3", DIAG3, 16, 2, "2"},
    {"diagonal 3", DIAG3, 17, 2, "0.5"},
    {"irregular exponent 0", {{3, 1, 0}, {2, 5, 4}}, 15, 0, "1"},
    // the normalisation counts the domain of B, a missing row included: 2 (3-1)
    {"missing row", {{2, 0}, {}, {0, 2}}, 17, 2, "0.5"},
    {"missing row", {{2, 0}, {}, {0, 2}}, 16, 2, "1"},
};

TEST(ProbMeasures, WorkedFigures)
{
    for (const FigureCase& c : FIGURES)
        EXPECT_EQ(g6(eval_table(0, c.rows, c.code, c.exponent)), c.expected)
            << c.label << " code " << c.code << " exponent " << c.exponent;
}

TEST(ProbMeasures, IndependenceGivesZeroExceptQuadraticGain)
{
    const Table tables[] = {INDEPENDENT, {{0.5f, 1.5f}, {1, 3}, {2.5f, 7.5f}}};
    // Codes 6, 9 and 10 are left out because the quadratic gain stays positive under independence,
    // 0.54321 for INDEPENDENT.
    for (const Table& t : tables)
        for (int code : {1, 4, 5, 12, 15, 16, 17}) {
            double v = eval_table(0, t, code);
            // Checked apart from the tolerance below, which would let a slightly negative rounding
            // result pass.
            EXPECT_GE(v, 0.0) << code;
            EXPECT_NEAR(v, 0.0, 1e-9) << code;
        }
}

TEST(ProbMeasures, DegenerateTablesGiveZero)
{
    const Table tables[] = {
        {{5, 0}, {0, 0}},       // all weight in one cell
        {{0, 0, 0}, {0, 7, 0}}, // all weight in one cell, other row zero
        {{3}, {4}, {1}},        // A with a single value
        {{3, 4, 1}},            // B with a single value
    };
    // The quadratic measures take part here: when one attribute has a single value, the joint
    // entropy equals that of the other attribute and the gain is 0.
    for (const Table& t : tables)
        for (int code : PROB_CODES) {
            double v = eval_table(0, t, code);
            EXPECT_GE(v, 0.0) << code;
            EXPECT_NEAR(v, 0.0, 1e-9) << code;
        }
}

TEST(ProbMeasures, SymmetricInTheTwoAttributes)
{
    const Table t = {{3, 1, 0}, {2, 5, 4}};
    // Rows and columns change places, so the 2x3 table becomes 3x2 and the two marginals are
    // exchanged. Code 17 keeps its divisor, since (2-1)(3-1) is the same product.
    Table transposed(3, std::vector<double>(2));
    for (int b = 0; b < 2; ++b)
        for (int a = 0; a < 3; ++a) transposed[a][b] = t[b][a];
    for (int code : PROB_CODES)
        EXPECT_EQ(g6(eval_table(0, t, code)), g6(eval_table(0, transposed, code))) << code;
}

TEST(ProbMeasures, GiniClearsItsWorkingRoomAndKeepsTheMarginals)
{
    HandTree t(0, 2, 3);
    HandInstance i(t, t.add_instance({{3, 1, 0}, {2, 5, 4}}));
    // The measure is called directly, not through measure_eval, so the marginals it reads have to
    // be filled in first.
    prob_marginals(i.in);
    i.work = {1000.0f, 1000.0f, 1000.0f}; // left over from an earlier instance
    // Sums started on top of the stored 1000s would be far from the reference value, so a missing
    // reset of the working room shows up in the result.
    const double v = eval_ginisym(i.in, nullptr);
    EXPECT_EQ(g6(v), g6(ref_measure({{3, 1, 0}, {2, 5, 4}}, 12, 2)));
    EXPECT_EQ(i.mA, (std::vector<double>{5, 6, 4})); // the column marginals are untouched
}

TEST(ProbMeasures, WeightedDifferencesWithoutParametersUseExponentTwo)
{
    HandTree t(0, 2, 2);
    HandInstance i(t, t.add_instance(DIAG2));
    prob_marginals(i.in);
    // The null pointer stands for no exponent given. DIAG2 tells the exponents apart: 2 gives
    // 0.0625, 1 would give 0.25 and 0 would give 1.
    EXPECT_EQ(g6(eval_wdiff(i.in, nullptr)), "0.0625");
}

} // namespace
