// Possibilistic dependence measures of one condition instance: the degrees
// d(b, a) are read from the instance's rows (a missing row has all degrees 0),
// the maximum projections mB, mA and the height N from the instance. Also the
// nonspecificity of a list of degrees.
#include <cmath>
#include <cstdlib>

#include "modelkit/measures.h"
#include "modelkit/sorting.h"

namespace {

double min_degree(double x, double y) { return x < y ? x : y; }

// The parts of a specificity gain: the sum of the two marginal
// nonspecificities, the joint one and their difference; ok is false when
// there was no memory for the list of degrees.
struct SpcGain {
    bool ok;
    double usum, uab, gain;
};

// Sorts the marginal buffers of the instance (nonspecificity sorts its list).
SpcGain specificity_gain(MeasureInstance& in)
{
    const std::size_t cells =
        static_cast<std::size_t>(in.nA > 0 ? in.nA : 0) * static_cast<std::size_t>(in.nB > 0 ? in.nB : 0);
    double* list = static_cast<double*>(std::malloc((cells > 0 ? cells : 1) * sizeof(double)));
    if (!list) {
        in.out_of_memory = true;
        return {false, 0, 0, 0};
    }
    int used = 0;
    for_each_cell(in, [&](int, int, double degree) {
        if (degree > 0) list[used++] = degree;
    });
    const double ub = nonspecificity(in.mB, in.nB);
    const double ua = nonspecificity(in.mA, in.nA);
    const double uab = nonspecificity(list, used);
    std::free(list);
    const double usum = ua + ub;
    return {true, usum, uab, usum - uab};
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

double eval_spcgain(MeasureInstance& in, const double*)
{
    const SpcGain g = specificity_gain(in);
    return g.ok ? clamp_quotient(g.gain / MEASURE_LN2) : measure_nan();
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

double eval_poss_wdiff(MeasureInstance& in, const double* params)
{
    const double p = exponent_param(params);
    const Exponent kind = classify_exponent(p);
    double sum = 0.0;
    for_each_cell(in, [&](int b, int a, double d) {
        const double t = (in.mA[a] < in.mB[b] ? in.mA[a] : in.mB[b]) - d;
        switch (kind) {
        case Exponent::One: sum += std::fabs(t) * d; break;
        case Exponent::Two: sum += d * t * t; break;
        case Exponent::Other: sum += std::pow(std::fabs(t), p) * d; break;
        }
    });
    return sum;
}

double eval_poss_chi2(MeasureInstance& in, const double*)
{
    double x = 0.0;
    for_each_cell(in, [&](int b, int a, double d) {
        const double expected = min_degree(in.mA[a], in.mB[b]);
        if (!(expected > 0)) return;
        const double diff = expected - d;
        x += diff * diff / expected;
    });
    return x > 0 ? x : 0.0;
}

double eval_mutspc(MeasureInstance& in, const double*)
{
    double sum = 0.0;
    for_each_cell(in, [&](int b, int a, double d) {
        if (!(d > 0)) return;
        const double q = d / (in.mA[a] < in.mB[b] ? in.mA[a] : in.mB[b]);
        sum -= d * std::log(q);
    });
    return sum > 0 ? sum : 0.0;
}
