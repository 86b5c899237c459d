// Possibilistic dependence measures of one condition instance: the degrees
// d(b, a) are read from the instance's rows (a missing row has all degrees 0),
// the maximum projections mB, mA and the height N from the instance. Also the
// nonspecificity of a list of degrees.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "modelkit/measures.h"
#include "modelkit/sorting.h"

namespace {

double min_degree(double x, double y) { return x < y ? x : y; }

int positive_count(const double* values, int count)
{
    int used = 0;
    for (int i = 0; i < count; ++i) used += values[i] > 0;
    return used;
}

// The parts of a specificity gain of the degrees times 2^k: the sum of the
// two marginal nonspecificities, the joint one and their difference; ok is
// false when there was no memory for the lists of degrees. The gain is at
// most the smaller marginal nonspecificity (which is at most the joint one);
// rounding does not take it past them.
struct SpcGain {
    bool ok;
    int k;
    double usum, uab, gain;
};

// Sorts the marginal buffers of the instance (nonspecificity sorts its list),
// their degrees times 2^k.
SpcGain specificity_gain(MeasureInstance& in)
{
    const CountScale s{count_scale(in.n)};
    // Room for the positive degrees only (the rows may be sparse).
    std::size_t cells = 0;
    for_each_cell(in, [&](int, int, double degree) { cells += degree > 0; });
    double* list = static_cast<double*>(std::malloc((cells > 0 ? cells : 1) * sizeof(double)));
    if (!list) {
        in.out_of_memory = true;
        return {false, 0, 0, 0, 0};
    }
    int used = 0;
    for_each_cell(in, [&](int, int, double degree) {
        if (degree > 0) list[used++] = s(degree);
    });
    if (s.k != 0) {
        for (int b = 0; b < in.nB; ++b) in.mB[b] = s(in.mB[b]);
        for (int a = 0; a < in.nA; ++a) in.mA[a] = s(in.mA[a]);
    }
    const double ub = nonspecificity(in.mB, in.nB);
    const double ua = nonspecificity(in.mA, in.nA);
    const double uab = nonspecificity(list, used);
    std::free(list);
    const double usum = ua + ub;
    return {true, s.k, usum, uab, std::min({usum - uab, ua, ub, uab})};
}

} // namespace

void sort_floats(double* values, int count)
{
    sort_elements(values, count, [](double x, double y) { return (x < y) ? -1 : (x > y) ? 1 : 0; });
}

double nonspecificity(double* values, int count)
{
    if (count < 2) return 0.0;
    sort_floats(values, count);
    double sum = 0.0;
    double previous = 0.0;
    for (int i = 0, c = count; c > 1; ++i, --c) {
        const double step = values[i] - previous;
        if (step > 0) sum += std::log(static_cast<double>(c)) * step;
        previous = values[i];
    }
    return sum;
}

// The gain in bits is at most the height times log2 of the smaller number of
// occurring values of A and B.
double eval_spcgain(MeasureInstance& in, const double*)
{
    const SpcGain g = specificity_gain(in);
    if (!g.ok) return measure_nan();
    const int values = std::min(positive_count(in.mA, in.nA), positive_count(in.mB, in.nB));
    double bits = clamp_quotient(g.gain / MEASURE_LN2);
    if (values > 0) bits = std::min(bits, std::scalbn(in.n, g.k) * std::log2(values));
    return std::scalbn(bits, -g.k);
}

double eval_spcsgr1(MeasureInstance& in, const double*)
{
    const SpcGain g = specificity_gain(in);
    if (!g.ok) return measure_nan();
    return ratio_or_zero(g.gain, g.uab);
}

double eval_spcsgr2(MeasureInstance& in, const double*)
{
    const SpcGain g = specificity_gain(in);
    if (!g.ok) return measure_nan();
    return ratio_or_zero(g.gain, g.usum);
}

// The sum scales with the degrees to the power p + 1.
double eval_poss_wdiff(MeasureInstance& in, const double* params)
{
    const CountScale s{count_scale(in.n)};
    const double p = exponent_param(params);
    const Exponent kind = classify_exponent(p);
    double sum = 0.0;
    for_each_cell(in, [&](int b, int a, double degree) {
        const double d = s(degree);
        const double t = min_degree(s(in.mA[a]), s(in.mB[b])) - d;
        switch (kind) {
        case Exponent::One: sum += std::fabs(t) * d; break;
        case Exponent::Two: sum += d * t * t; break;
        case Exponent::Other: sum += std::pow(std::fabs(t), p) * d; break;
        }
    });
    if (s.k == 0) return sum;
    switch (kind) {
    case Exponent::One: return std::scalbn(sum, -2 * s.k);
    case Exponent::Two: return std::scalbn(sum, -3 * s.k);
    case Exponent::Other: break;
    }
    // sum * 2^(-k (p + 1)), the power split into its whole and its fraction
    const double e = -s.k * (p + 1.0);
    const double whole = std::floor(e);
    if (!(whole > INT_MIN / 2.0)) return 0.0;
    if (!(whole < INT_MAX / 2.0)) return sum > 0 ? HUGE_VAL : 0.0;
    return std::scalbn(sum * std::exp2(e - whole), static_cast<int>(whole));
}

// Both scale with the degrees.
double eval_poss_chi2(MeasureInstance& in, const double*)
{
    const CountScale s{count_scale(in.n)};
    double x = 0.0;
    for_each_cell(in, [&](int b, int a, double d) {
        const double expected = min_degree(s(in.mA[a]), s(in.mB[b]));
        if (!(expected > 0)) return;
        const double diff = expected - s(d);
        x += diff * diff / expected;
    });
    return x > 0 ? std::scalbn(x, -s.k) : 0.0;
}

double eval_mutspc(MeasureInstance& in, const double*)
{
    const CountScale s{count_scale(in.n)};
    double sum = 0.0;
    for_each_cell(in, [&](int b, int a, double degree) {
        const double d = s(degree);
        if (!(d > 0)) return;
        const double q = d / min_degree(s(in.mA[a]), s(in.mB[b]));
        sum -= d * std::log(q);
    });
    return sum > 0 ? std::scalbn(sum, -s.k) : 0.0;
}
