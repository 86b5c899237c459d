// Probabilistic dependence measures of one condition instance: the B-by-A
// contingency table n(b, a) is read from the instance's rows (a missing row
// has all counts 0), the marginals mB, mA and the total N from the instance.
#include <cmath>

#include "modelkit/measures.h"

namespace {

// Sum of x ln x over the positive entries of a marginal buffer.
double sum_xlnx(const double* values, int count)
{
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
        if (values[i] > 0) sum += values[i] * std::log(values[i]);
    return sum;
}

// Sum of the squares of the entries of a marginal buffer.
double sum_squares(const double* values, int count)
{
    double sum = 0.0;
    for (int i = 0; i < count; ++i) sum += values[i] * values[i];
    return sum;
}

// The parts of a gain measure (scaled by N ln N or N^2): the sum of the two
// marginal entropies, the joint entropy and their difference, the gain.
struct Gain {
    double hsum, hjoint, gain;
};

Gain entropy_gain(const MeasureInstance& in)
{
    double sab = 0.0;
    for_each_row(in, [&](int, const double* cells) { sab += sum_xlnx(cells, in.nA); });
    const double l = in.n * std::log(in.n);
    const double hsum = (l - sum_xlnx(in.mB, in.nB)) + (l - sum_xlnx(in.mA, in.nA));
    const double hjoint = l - sab;
    return {hsum, hjoint, hsum - hjoint};
}

Gain quadratic_gain(const MeasureInstance& in)
{
    double qab = 0.0;
    for_each_row(in, [&](int, const double* cells) { qab += sum_squares(cells, in.nA); });
    const double m = in.n * in.n;
    const double hsum = (m - sum_squares(in.mA, in.nA)) + (m - sum_squares(in.mB, in.nB));
    const double hjoint = m - qab;
    return {hsum, hjoint, hsum - hjoint};
}

// Pearson's statistic of the table, scaled by N^2.
double chi2_sum(const MeasureInstance& in)
{
    double x = 0.0;
    for_each_cell(in, [&](int b, int a, double cell) {
        const double expected = in.mB[b] * in.mA[a];
        if (!(expected > 0)) return;
        const double d = expected - cell * in.n;
        x += d * d / expected;
    });
    return x;
}

} // namespace

double eval_infgain(MeasureInstance& in, const double*)
{
    return clamp_quotient(entropy_gain(in).gain / (in.n * MEASURE_LN2));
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
    return clamp_quotient(quadratic_gain(in).gain / (in.n * in.n * 0.5));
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
    const int nA = in.nA;
    const double* mA = in.mA;
    const double* mB = in.mB;
    double* colsq = in.work; // per column: sum of the squared counts
    const double n = in.n;

    for (int a = 0; a < nA; ++a) colsq[a] = 0.0;
    double rb = 0.0;
    for_each_row(in, [&](int b, const double* cells) {
        double rowsq = 0.0;
        for (int a = 0; a < nA; ++a) {
            const double sq = cells[a] * cells[a];
            colsq[a] += sq;
            rowsq += sq;
        }
        if (mB[b] > 0) rb += rowsq / mB[b];
    });
    double ra = 0.0;
    for (int a = 0; a < nA; ++a)
        if (mA[a] > 0) ra += colsq[a] / mA[a];

    const double q = sum_squares(mA, nA) + sum_squares(mB, in.nB);
    const double num = n * (ra + rb) - q;
    const double den = (n + n) * n - q;
    if (!(num > 0) || !(den > 0)) return 0.0;
    return num / den;
}

double eval_wdiff(MeasureInstance& in, const double* params)
{
    const double n = in.n;
    const double p = exponent_param(params);
    const Exponent kind = classify_exponent(p);

    double sum = 0.0;
    for_each_cell(in, [&](int b, int a, double cell) {
        const double expected = in.mB[b] * in.mA[a];
        const double t = expected - cell * n;
        switch (kind) {
        case Exponent::One: sum += std::fabs(t) * cell; break;
        case Exponent::Two: sum += cell * t * t; break;
        case Exponent::Other: sum += std::pow(std::fabs(t), p) * cell; break;
        }
    });
    double den = n * n;
    if (kind == Exponent::Two) den = den * den;
    else if (kind == Exponent::Other) den = std::pow(den, p);
    return sum / (den * n);
}

double eval_chi2(MeasureInstance& in, const double*)
{
    const double x = chi2_sum(in);
    return x > 0 ? x / (in.n * in.n) : 0.0;
}

double eval_chi2nrm(MeasureInstance& in, const double*)
{
    double x = chi2_sum(in);
    const double df = (in.nB - 1.0) * (in.nA - 1.0);
    if (df > 0) x /= df;
    return x > 0 ? x / (in.n * in.n) : 0.0;
}
