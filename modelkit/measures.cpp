// The measure evaluation driver: splits a query tree into its condition
// instances (the nodes of the last condition level), fills the marginals of
// each instance and combines the per-instance values into their weighted mean.
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <memory>

#include "modelkit/measures.h"

namespace {

using MarginalsFn = double (*)(MeasureInstance& in);

struct FreeBlock {
    void operator()(double* p) const { std::free(p); }
};

// The mean of the instances' values weighted by their totals (heights). The
// weights are summed in units of 2^shift, raised with the largest weight out
// of range, so neither they nor their products with the values overflow or
// sink into subnormal numbers; in range the unit is 1. The mean lies between
// the smallest and the largest value, rounding does not take it outside (one
// instance gives its value).
class WeightedMean {
public:
    void add(double value, double weight)
    {
        if (count_ == 0 || value < low_) low_ = value;
        if (count_ == 0 || value > high_) high_ = value;
        const int k = count_scale(weight);
        if (count_ == 0 || -k > shift_) {
            sum_ = std::scalbn(sum_, shift_ + k);
            total_ = std::scalbn(total_, shift_ + k);
            shift_ = -k;
        }
        const double w = std::scalbn(weight, -shift_);
        sum_ += value * w;
        total_ += w;
        ++count_;
    }
    double value() const
    {
        if (!(total_ > 0)) return 0.0;
        const double mean = sum_ / total_;
        return mean < low_ ? low_ : mean > high_ ? high_ : mean;
    }

private:
    double sum_ = 0.0, total_ = 0.0, low_ = 0.0, high_ = 0.0;
    int shift_ = 0;
    long long count_ = 0;
};

} // namespace

double prob_marginals(MeasureInstance& in)
{
    double* mA = in.mA;
    double* mB = in.mB;
    for (int a = 0; a < in.nA; ++a) mA[a] = 0.0;
    double total = 0.0;
    for (int b = in.nB - 1; b >= 0; --b) {
        mB[b] = 0.0;
        if (!in.rows[b]) continue;
        const double* cells = dist_counts(in.rows[b]);
        for (int a = 0; a < in.nA; ++a) {
            mB[b] += cells[a];
            mA[a] += cells[a];
        }
        total += mB[b];
    }
    in.n = total;
    return total;
}

double poss_marginals(MeasureInstance& in)
{
    double* mA = in.mA;
    double* mB = in.mB;
    for (int a = 0; a < in.nA; ++a) mA[a] = 0.0;
    double height = 0.0;
    for (int b = in.nB - 1; b >= 0; --b) {
        mB[b] = 0.0;
        if (!in.rows[b]) continue;
        const double* cells = dist_counts(in.rows[b]);
        for (int a = 0; a < in.nA; ++a) {
            if (cells[a] > mB[b]) mB[b] = cells[a];
            if (cells[a] > mA[a]) mA[a] = cells[a];
        }
        if (mB[b] > height) height = mB[b];
    }
    in.n = height;
    return height;
}

double measure_eval(DistTree* tree, int code, const double* params, bool* out_of_memory)
{
    if (out_of_memory) *out_of_memory = false;
    const Measure* row = measure_find(code);
    if (tree->cond_count <= 0 || !row) return measure_nan();
    const bool poss = tree->type != 0;
    MeasureFn measure = row->in_mode(tree->type).eval;
    if (!measure) return measure_nan();
    MarginalsFn marginals = poss ? poss_marginals : prob_marginals;

    const DistLevel& blevel = tree->levels[tree->cond_count - 1];
    const DistLevel& alevel = tree->levels[tree->cond_count];
    if (!blevel.nodes) return 0.0;
    // one block for the marginals of B and A and the measure's working room
    const std::size_t nB = blevel.count > 0 ? static_cast<std::size_t>(blevel.count) : 0;
    const std::size_t nA = alevel.count > 0 ? static_cast<std::size_t>(alevel.count) : 0;
    std::unique_ptr<double, FreeBlock> block(static_cast<double*>(std::malloc((nB + 2 * nA + 1) * sizeof(double))));
    if (!block) {
        if (out_of_memory) *out_of_memory = true;
        return measure_nan();
    }
    MeasureInstance in{nullptr, blevel.count, alevel.count, block.get(), block.get() + nB, block.get() + nB + nA, 0.0};

    WeightedMean mean;
    for (DistNode* node = blevel.nodes; node; node = node->next) {
        in.rows = dist_children(node);
        double n = marginals(in);
        if (!(n > 0)) continue;
        if (!std::isfinite(n)) return measure_nan(); // counts summed past the largest double
        mean.add(measure(in, params), n);
        if (in.out_of_memory) {
            if (out_of_memory) *out_of_memory = true;
            return measure_nan();
        }
    }
    return mean.value();
}
