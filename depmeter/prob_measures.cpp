// Probabilistic dependence measures of one condition instance: the B-by-A
// contingency table n(b, a) is read from the leaves below the condition node
// (a null child is a missing row, all of whose counts are 0), the marginals
// mB, mA and the total N from the level scratch buffers.
#include <cmath>

#include "measures.h"

namespace {

// A quotient that is negative or not a number counts as no dependence.
double clamp_quotient(double q) { return q > 0 ? q : 0.0; }

// Sum of x ln x over the positive entries of a marginal buffer.
double sum_xlnx(const float* values, int count)
{
    double sum = 0.0;
    // Zero entries are skipped because 0 * log(0) is NaN in floating point, while x ln x tends to
    // 0.
    for (int i = 0; i < count; ++i)
        if (values[i] > 0) sum += values[i] * std::log(static_cast<double>(values[i]));
    return sum;
}

// Sum of the squares of the entries of a marginal buffer.
double sum_squares(const float* values, int count)
{
    double sum = 0.0;
    // The cast makes the product a double; float * float could round large counts.
    for (int i = 0; i < count; ++i) sum += static_cast<double>(values[i]) * values[i];
    return sum;
}

// One and Two let the cell loop of eval_wdiff avoid std::pow; the match is exact, so 2.0001 is
// Other.
enum class Exponent { One, Two, Other };

Exponent classify_exponent(double p)
{
    if (p == 1.0) return Exponent::One;
    if (p == 2.0) return Exponent::Two;
    return Exponent::Other;
}

// The exponent of the weighted differences; 2 when no parameters are given.
double exponent_param(const double* params) { return params ? params[0] : 2.0; }

} // namespace

// Works with entropies scaled by n, in nats: n ln n - sum(x ln x) is n * H, so the counts need no
// division beforehand. For the 2 x 2 table with 2, 2 on the diagonal and 0 elsewhere, hsum is 4 ln
// 4, hjoint and gain are 4 ln 2, and the plain result is 1 bit.
double eval_infgain(DistNode* node, DistLevel* blevel, DistLevel* alevel, int code, const double*)
{
    const int nA = alevel->count;
    const double n = blevel->scratch_total;
    DistNode** rows = dist_children(node);
    double sab = 0.0;
    for (int b = 0; b < blevel->count; ++b)
        if (rows[b]) sab += sum_xlnx(dist_counts(rows[b]), nA);
    // With n = 0 this is NaN, which passes the <= 0 tests below and is turned into 0 by
    // clamp_quotient.
    const double l = n * std::log(n);
    const double hsum = (l - sum_xlnx(blevel->scratch, blevel->count)) + (l - sum_xlnx(alevel->scratch, nA));
    const double hjoint = l - sab;
    const double gain = hsum - hjoint;
    // The joint term is 0 when all counts lie in one cell; the ratio is then defined as 0. Both
    // ratios drop the factor n and the log base, so only the plain gain needs scaling.
    if (code == 4) return hjoint <= 0 ? 0.0 : clamp_quotient(gain / hjoint);
    if (code == 5) return hsum <= 0 ? 0.0 : clamp_quotient(gain / hsum);
    return clamp_quotient(gain / (n * MEASURE_LN2));
}

// Same scheme as eval_infgain with n² - sum(x²) in place of n * H. The diagonal 2, 2 table gives
// hsum 16, hjoint 8, gain 8 and 8 / (16 * 0.5) = 1.
double eval_quadgain(DistNode* node, DistLevel* blevel, DistLevel* alevel, int code, const double*)
{
    const int nA = alevel->count;
    const double n = blevel->scratch_total;
    DistNode** rows = dist_children(node);
    double qab = 0.0;
    for (int b = 0; b < blevel->count; ++b)
        if (rows[b]) qab += sum_squares(dist_counts(rows[b]), nA);
    const double m = n * n;
    const double hsum = (m - sum_squares(alevel->scratch, nA)) + (m - sum_squares(blevel->scratch, blevel->count));
    const double hjoint = m - qab;
    const double gain = hsum - hjoint;
    if (code == 9) return hjoint <= 0 ? 0.0 : clamp_quotient(gain / hjoint);
    if (code == 10) return hsum <= 0 ? 0.0 : clamp_quotient(gain / hsum);
    return clamp_quotient(gain / (m * 0.5));
}

double eval_gini_sym(DistNode* node, DistLevel* blevel, DistLevel* alevel, int, const double*)
{
    const int nA = alevel->count;
    const float* mA = alevel->scratch;
    const float* mB = blevel->scratch;
    // Needs room for 2 * nA floats in the scratch buffer: the marginals stay in the first half,
    // the second is overwritten.
    float* colsq = alevel->scratch + nA; // per column: sum of the squared counts
    const double n = blevel->scratch_total;
    DistNode** rows = dist_children(node);

    for (int a = 0; a < nA; ++a) colsq[a] = 0.0f;
    double rb = 0.0;
    for (int b = 0; b < blevel->count; ++b) {
        if (!rows[b]) continue;
        const float* cells = dist_counts(rows[b]);
        double rowsq = 0.0;
        for (int a = 0; a < nA; ++a) {
            const double sq = static_cast<double>(cells[a]) * cells[a];
            colsq[a] = static_cast<float>(colsq[a] + sq);
            rowsq += sq;
        }
        if (mB[b] > 0) rb += rowsq / mB[b];
    }
    // The column sums are complete only after all rows are read, so this half follows in its own
    // loop.
    double ra = 0.0;
    for (int a = 0; a < nA; ++a)
        if (mA[a] > 0) ra += colsq[a] / mA[a];

    const double q = sum_squares(mA, nA) + sum_squares(mB, blevel->count);
    // Both directions are pooled, numerators and denominators added before dividing. Diagonal 2,
    // 2: ra = rb = 4, q = 16, so 16 / 16 = 1; four counts of 1 give ra = rb = 2 and 0 / 16 = 0.
    const double num = n * (ra + rb) - q;
    const double den = (n + n) * n - q;
    // den is 0 when a single row and a single column hold everything; the negated tests also catch
    // NaN.
    if (!(num > 0) || !(den > 0)) return 0.0;
    return num / den;
}

double eval_wdiff(DistNode* node, DistLevel* blevel, DistLevel* alevel, int, const double* params)
{
    const int nA = alevel->count;
    const float* mA = alevel->scratch;
    const float* mB = blevel->scratch;
    const double n = blevel->scratch_total;
    const double p = exponent_param(params);
    const Exponent kind = classify_exponent(p);
    DistNode** rows = dist_children(node);

    double sum = 0.0;
    for (int b = 0; b < blevel->count; ++b) {
        // Each term is weighted by its cell's count, so a missing row would add 0.
        if (!rows[b]) continue;
        const float* cells = dist_counts(rows[b]);
        for (int a = 0; a < nA; ++a) {
            const float expected = mB[b] * mA[a];
            // The difference of expected and observed share, times n².
            const double t = expected - cells[a] * n;
            switch (kind) {
            case Exponent::One: sum += std::fabs(t) * cells[a]; break;
            case Exponent::Two: sum += cells[a] * t * t; break;
            case Exponent::Other: sum += std::pow(std::fabs(t), p) * cells[a]; break;
            }
        }
    }
    // Undoes the scaling: (n²)^p for the differences and one more n for the count used as weight.
    double den = n * n;
    if (kind == Exponent::Two) den = den * den;
    else if (kind == Exponent::Other) den = std::pow(den, p);
    return sum / (den * n);
}

double eval_chi2(DistNode* node, DistLevel* blevel, DistLevel* alevel, int code, const double*)
{
    const int nA = alevel->count;
    const float* mA = alevel->scratch;
    const float* mB = blevel->scratch;
    const double n = blevel->scratch_total;
    DistNode** rows = dist_children(node);

    double x = 0.0;
    for (int b = 0; b < blevel->count; ++b) {
        if (!rows[b]) continue;
        const float* cells = dist_counts(rows[b]);
        for (int a = 0; a < nA; ++a) {
            // The expected count times n, as is the observed one below, so x sums to n times the
            // usual chi-square and the result is chi-square / n. Diagonal 2, 2: four cells of 16 /
            // 4 make x = 16, and 16 / 4² = 1.
            const float expected = mB[b] * mA[a];
            if (!(expected > 0)) continue;
            const double d = expected - cells[a] * n;
            x += d * d / expected;
        }
    }
    if (code == 17) {
        // Counts all values of both attributes, even those with a zero marginal. With a one-valued
        // attribute df is 0 and x stays undivided.
        const double df = (blevel->count - 1.0) * (nA - 1.0);
        if (df > 0) x /= df;
    }
    return x > 0 ? x / (n * n) : 0.0;
}
