// Possibilistic dependence measures of one condition instance: the degrees
// d(b, a) are read from the instance's rows (a missing row has all degrees 0),
// the maximum projections mB, mA and the height N from the instance. Also the
// nonspecificity of a list of degrees.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "measures.h"

namespace {

// Parts of the list at most this long are left to the final insertion pass.
constexpr int SORT_SMALL = 12;

float median_of_three(float x, float y, float z)
{
    if (x > y) std::swap(x, y);
    if (y > z) std::swap(y, z);
    if (x > y) std::swap(x, y);
    return y;
}

// Quicksort down to parts of at most SORT_SMALL values, which stay unsorted
// but lie between their neighbour parts. Every scan stops at a value that
// fails its comparison, and such a value always lies ahead of the scan (the
// pivot itself at first, afterwards the value swapped there), so the scans
// stay inside the part even for values that do not compare (NaN).
void quick_pass(float* values, int count)
{
    while (count > SORT_SMALL) {
        const float pivot = median_of_three(values[0], values[count / 2], values[count - 1]);
        int lo = 0, hi = count - 1;
        while (lo <= hi) {
            while (values[lo] < pivot) ++lo;
            while (values[hi] > pivot) --hi;
            if (lo > hi) break;
            std::swap(values[lo], values[hi]);
            ++lo;
            --hi;
        }
        while (hi > 0 && values[hi] == pivot) --hi; // pivot-equal values are in place
        while (lo < count - 1 && values[lo] == pivot) ++lo;
        const int left = hi + 1, right = count - lo;
        if (left < right) {
            quick_pass(values, left);
            values += lo;
            count = right;
        } else {
            quick_pass(values + lo, right);
            count = left;
        }
    }
}

void insertion_pass(float* values, int count)
{
    for (int i = 1; i < count; ++i) {
        const float v = values[i];
        int j = i;
        for (; j > 0 && values[j - 1] > v; --j) values[j] = values[j - 1];
        values[j] = v;
    }
}

double min_degree(float x, float y) { return x < y ? x : y; }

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
    float* list = static_cast<float*>(std::malloc((cells > 0 ? cells : 1) * sizeof(float)));
    if (!list) {
        measure_out_of_memory = 1;
        return {false, 0, 0, 0};
    }
    int used = 0;
    for_each_cell(in, [&](int, int, float degree) {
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

void sort_floats(float* values, int count)
{
    if (count < 2) return;
    quick_pass(values, count);
    insertion_pass(values, count);
}

double nonspecificity(float* values, int count)
{
    if (count < 2) return 0.0;
    sort_floats(values, count);
    double sum = 0.0;
    float previous = 0.0f;
    for (int i = 0, c = count; c > 1; ++i, --c) {
        const float step = values[i] - previous;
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
    for_each_cell(in, [&](int b, int a, float d) {
        const float t = (in.mA[a] < in.mB[b] ? in.mA[a] : in.mB[b]) - d;
        switch (kind) {
        case Exponent::One: sum += std::fabs(t) * static_cast<double>(d); break;
        case Exponent::Two: sum += static_cast<double>(d) * t * t; break;
        case Exponent::Other: sum += std::pow(std::fabs(static_cast<double>(t)), p) * d; break;
        }
    });
    return sum;
}

double eval_poss_chi2(MeasureInstance& in, const double*)
{
    double x = 0.0;
    for_each_cell(in, [&](int b, int a, float d) {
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
    for_each_cell(in, [&](int b, int a, float d) {
        if (!(d > 0)) return;
        const float q = d / (in.mA[a] < in.mB[b] ? in.mA[a] : in.mB[b]);
        sum -= d * std::log(static_cast<double>(q));
    });
    return sum > 0 ? sum : 0.0;
}
