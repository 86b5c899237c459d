// Possibilistic dependence measures of one condition instance: the degrees
// d(b, a) are read from the leaves below the condition node (a null child is a
// missing row), the maximum projections mB, mA and the height N from the level
// scratch buffers. Also the nonspecificity of a list of degrees.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "measures.h"

namespace {

// Parts of the list at most this long are left to the final insertion pass.
constexpr int SORT_SMALL = 12;

double clamp_quotient(double q) { return q > 0 ? q : 0.0; }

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

enum class Exponent { One, Two, Other };

Exponent classify_exponent(double p)
{
    if (p == 1.0) return Exponent::One;
    if (p == 2.0) return Exponent::Two;
    return Exponent::Other;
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

double eval_spcgain(DistNode* node, DistLevel* blevel, DistLevel* alevel, int code, const double*)
{
    const int nA = alevel->count, nB = blevel->count;
    std::size_t cells = static_cast<std::size_t>(nA > 0 ? nA : 0) * static_cast<std::size_t>(nB > 0 ? nB : 0);
    float* list = static_cast<float*>(std::malloc((cells > 0 ? cells : 1) * sizeof(float)));
    if (!list) {
        measure_out_of_memory = 1;
        return measure_nan();
    }
    DistNode** rows = dist_children(node);
    int used = 0;
    for (int b = 0; b < nB; ++b) {
        if (!rows[b]) continue;
        const float* degrees = dist_counts(rows[b]);
        for (int a = 0; a < nA; ++a)
            if (degrees[a] > 0) list[used++] = degrees[a];
    }
    const double ub = nonspecificity(blevel->scratch, nB);
    const double ua = nonspecificity(alevel->scratch, nA);
    const double uab = nonspecificity(list, used);
    std::free(list);

    const double usum = ua + ub;
    const double gain = usum - uab;
    if (code == 4) return uab <= 0 ? 0.0 : clamp_quotient(gain / uab);
    if (code == 5) return usum <= 0 ? 0.0 : clamp_quotient(gain / usum);
    return clamp_quotient(gain / MEASURE_LN2);
}

double eval_poss_wdiff(DistNode* node, DistLevel* blevel, DistLevel* alevel, int, const double* params)
{
    const int nA = alevel->count;
    const float* mA = alevel->scratch;
    const float* mB = blevel->scratch;
    const double p = params ? params[0] : 2.0;
    const Exponent kind = classify_exponent(p);
    DistNode** rows = dist_children(node);

    double sum = 0.0;
    for (int b = 0; b < blevel->count; ++b) {
        if (!rows[b]) continue;
        const float* degrees = dist_counts(rows[b]);
        for (int a = 0; a < nA; ++a) {
            const float d = degrees[a];
            const float t = (mA[a] < mB[b] ? mA[a] : mB[b]) - d;
            switch (kind) {
            case Exponent::One: sum += std::fabs(t) * static_cast<double>(d); break;
            case Exponent::Two: sum += static_cast<double>(d) * t * t; break;
            case Exponent::Other: sum += std::pow(std::fabs(static_cast<double>(t)), p) * d; break;
            }
        }
    }
    return sum;
}

double eval_poss_chi2(DistNode* node, DistLevel* blevel, DistLevel* alevel, int, const double*)
{
    const int nA = alevel->count;
    const float* mA = alevel->scratch;
    const float* mB = blevel->scratch;
    DistNode** rows = dist_children(node);

    double x = 0.0;
    for (int b = 0; b < blevel->count; ++b) {
        if (!rows[b]) continue;
        const float* degrees = dist_counts(rows[b]);
        for (int a = 0; a < nA; ++a) {
            const double expected = min_degree(mA[a], mB[b]);
            if (!(expected > 0)) continue;
            const double diff = expected - degrees[a];
            x += diff * diff / expected;
        }
    }
    return x > 0 ? x : 0.0;
}

double eval_mutspc(DistNode* node, DistLevel* blevel, DistLevel* alevel, int, const double*)
{
    const int nA = alevel->count;
    const float* mA = alevel->scratch;
    const float* mB = blevel->scratch;
    DistNode** rows = dist_children(node);

    double sum = 0.0;
    for (int b = 0; b < blevel->count; ++b) {
        if (!rows[b]) continue;
        const float* degrees = dist_counts(rows[b]);
        for (int a = 0; a < nA; ++a) {
            const float d = degrees[a];
            if (!(d > 0)) continue;
            const float q = d / (mA[a] < mB[b] ? mA[a] : mB[b]);
            sum -= d * std::log(static_cast<double>(q));
        }
    }
    return sum > 0 ? sum : 0.0;
}
