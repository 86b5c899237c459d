// Probabilistic dependence measures of one condition instance: the B-by-A
// contingency table n(b, a) is read from the instance's rows (a missing row
// has all counts 0), the marginals mB, mA and the total N from the instance.
// Every measure is scale-invariant: counts of any size are brought into range
// by a power of two first (count_scale), which leaves the values unchanged.
// The gains and ratios are kept within their proven bounds, which rounding
// could pass by an ulp.
#include <algorithm>
#include <cmath>

#include "modelkit/measures.h"

namespace {

// Sum of x ln x over the positive entries of a buffer, scaled; *positive
// (if given) receives their number.
double sum_xlnx(const double* values, int count, CountScale s, int* positive = nullptr)
{
    double sum = 0.0;
    int used = 0;
    for (int i = 0; i < count; ++i) {
        const double x = s(values[i]);
        if (x > 0) {
            sum += x * std::log(x);
            ++used;
        }
    }
    if (positive) *positive = used;
    return sum;
}

// Sum of the squares of the entries of a buffer, scaled.
double sum_squares(const double* values, int count, CountScale s)
{
    double sum = 0.0;
    for (int i = 0; i < count; ++i) {
        const double x = s(values[i]);
        sum += x * x;
    }
    return sum;
}

int positive_count(const double* values, int count)
{
    int used = 0;
    for (int i = 0; i < count; ++i) used += values[i] > 0;
    return used;
}

// The parts of a gain measure (scaled by N ln N or N^2, N the scaled total):
// the sum of the two marginal entropies, the joint entropy and their
// difference, the gain. The gain is at most the smaller marginal entropy
// (which is at most the joint one); rounding does not take it past them.
struct Gain {
    double n; // the scaled total
    double hsum, hjoint, gain;
};

Gain bounded_gain(double n, double ha, double hb, double hjoint)
{
    const double hsum = hb + ha;
    return {n, hsum, hjoint, std::min({hsum - hjoint, ha, hb, hjoint})};
}

// The information gain's parts; *values (if given) receives the smaller
// number of values of A and of B that occur, whose log2 bounds the gain in
// bits.
Gain entropy_gain(const MeasureInstance& in, int* values = nullptr)
{
    const CountScale s{count_scale(in.n)};
    double sab = 0.0;
    for_each_row(in, [&](int, const double* cells) { sab += sum_xlnx(cells, in.nA, s); });
    const double n = s(in.n);
    const double l = n * std::log(n);
    int ra = 0, rb = 0;
    const double hb = l - sum_xlnx(in.mB, in.nB, s, &rb);
    const double ha = l - sum_xlnx(in.mA, in.nA, s, &ra);
    if (values) *values = std::min(ra, rb);
    return bounded_gain(n, ha, hb, l - sab);
}

Gain quadratic_gain(const MeasureInstance& in)
{
    const CountScale s{count_scale(in.n)};
    double qab = 0.0;
    for_each_row(in, [&](int, const double* cells) { qab += sum_squares(cells, in.nA, s); });
    const double n = s(in.n);
    const double m = n * n;
    return bounded_gain(n, m - sum_squares(in.mA, in.nA, s), m - sum_squares(in.mB, in.nB, s), m - qab);
}

// Pearson's statistic of the table times N (the scaled N), and N^2; the
// statistic over N is at most the smaller number of occurring values of A
// and B less 1.
struct Chi2 {
    double x, nn, bound;
};

Chi2 chi2_sum(const MeasureInstance& in)
{
    const CountScale s{count_scale(in.n)};
    const double n = s(in.n);
    double x = 0.0;
    for_each_cell(in, [&](int b, int a, double cell) {
        const double expected = s(in.mB[b]) * s(in.mA[a]);
        if (!(expected > 0)) return;
        const double d = expected - s(cell) * n;
        x += d * d / expected;
    });
    const int values = std::min(positive_count(in.mA, in.nA), positive_count(in.mB, in.nB));
    return {x, n * n, values - 1.0};
}

} // namespace

double eval_infgain(MeasureInstance& in, const double*)
{
    int values = 0;
    const Gain g = entropy_gain(in, &values);
    const double bits = clamp_quotient(g.gain / (g.n * MEASURE_LN2));
    return values > 0 ? std::min(bits, std::log2(values)) : bits;
}

double eval_infsgr1(MeasureInstance& in, const double*)
{
    const Gain g = entropy_gain(in);
    return ratio_or_zero(g.gain, g.hjoint);
}

double eval_infsgr2(MeasureInstance& in, const double*)
{
    const Gain g = entropy_gain(in);
    return ratio_or_zero(g.gain, g.hsum);
}

double eval_qigain(MeasureInstance& in, const double*)
{
    const Gain g = quadratic_gain(in);
    return clamp_quotient(g.gain / (g.n * g.n * 0.5));
}

double eval_qisgr1(MeasureInstance& in, const double*)
{
    const Gain g = quadratic_gain(in);
    return ratio_or_zero(g.gain, g.hjoint);
}

double eval_qisgr2(MeasureInstance& in, const double*)
{
    const Gain g = quadratic_gain(in);
    return ratio_or_zero(g.gain, g.hsum);
}

double eval_ginisym(MeasureInstance& in, const double*)
{
    const CountScale s{count_scale(in.n)};
    const int nA = in.nA;
    const double* mA = in.mA;
    const double* mB = in.mB;
    double* colsq = in.work; // per column: sum of the squared counts
    const double n = s(in.n);

    for (int a = 0; a < nA; ++a) colsq[a] = 0.0;
    double rb = 0.0;
    for_each_row(in, [&](int b, const double* cells) {
        double rowsq = 0.0;
        for (int a = 0; a < nA; ++a) {
            const double cell = s(cells[a]);
            const double sq = cell * cell;
            colsq[a] += sq;
            rowsq += sq;
        }
        const double mb = s(mB[b]);
        if (mb > 0) rb += rowsq / mb;
    });
    double ra = 0.0;
    for (int a = 0; a < nA; ++a) {
        const double ma = s(mA[a]);
        if (ma > 0) ra += colsq[a] / ma;
    }

    const double q = sum_squares(mA, nA, s) + sum_squares(mB, in.nB, s);
    const double num = n * (ra + rb) - q;
    const double den = (n + n) * n - q;
    if (!(num > 0) || !(den > 0)) return 0.0;
    return std::min(num / den, 1.0); // num <= den
}

// In terms of relative frequencies t / N^2 = p(a) p(b) - p(a, b) lies in
// [-1, 1]: a general exponent is applied to it, so no power overflows.
double eval_wdiff(MeasureInstance& in, const double* params)
{
    const CountScale s{count_scale(in.n)};
    const double n = s(in.n);
    const double nn = n * n;
    const double p = exponent_param(params);
    const Exponent kind = classify_exponent(p);

    double sum = 0.0;
    for_each_cell(in, [&](int b, int a, double count) {
        const double cell = s(count);
        const double expected = s(in.mB[b]) * s(in.mA[a]);
        const double t = expected - cell * n;
        switch (kind) {
        case Exponent::One: sum += std::fabs(t) * cell; break;
        case Exponent::Two: sum += cell * t * t; break;
        case Exponent::Other: sum += std::pow(std::fabs(t) / nn, p) * cell; break;
        }
    });
    double den = 1.0;
    if (kind == Exponent::One) den = nn;
    else if (kind == Exponent::Two) den = nn * nn;
    return sum / (den * n);
}

double eval_chi2(MeasureInstance& in, const double*)
{
    const Chi2 c = chi2_sum(in);
    return c.x > 0 ? std::min(c.x / c.nn, c.bound) : 0.0;
}

double eval_chi2nrm(MeasureInstance& in, const double*)
{
    const Chi2 c = chi2_sum(in);
    double x = c.x, bound = c.bound;
    const double df = (in.nB - 1.0) * (in.nA - 1.0);
    if (df > 0) {
        x /= df;
        bound /= df;
    }
    return x > 0 ? std::min(x / c.nn, bound) : 0.0;
}
