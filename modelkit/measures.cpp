// The measure evaluation driver: splits a query into its condition
// instances (the nodes of the last condition level of a tree, or the blocks
// of its flat cells or sparse counts), in cell order, fills the marginals of
// each instance and combines the per-instance values into their weighted
// mean.
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <memory>

#include "modelkit/measures.h"

namespace {

using MarginalsFn = double (*)(MeasureInstance& in);

struct FreeBlock {
    void operator()(void* p) const { std::free(p); }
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

// The weighted mean of the measure over the instances of the source (a
// TreeInstances or CellInstances).
template <class Instances>
double eval_instances(Instances& source, bool poss, MeasureFn measure, const double* params, bool* out_of_memory)
{
    MarginalsFn marginals = poss ? poss_marginals : prob_marginals;
    // one block for the rows, the marginals of B and A, the measure's
    // working room and a sparse row
    const std::size_t nB = source.nB() > 0 ? static_cast<std::size_t>(source.nB()) : 0;
    const std::size_t nA = source.nA() > 0 ? static_cast<std::size_t>(source.nA()) : 0;
    std::unique_ptr<void, FreeBlock> block(std::calloc(1, nB * sizeof(double*) + (nB + 3 * nA + 1) * sizeof(double)));
    if (!block) {
        if (out_of_memory) *out_of_memory = true;
        return measure_nan();
    }
    const double** rows = static_cast<const double**>(block.get());
    double* sums = reinterpret_cast<double*>(rows + nB);
    MeasureInstance in{rows, source.nB(), source.nA(), sums, sums + nB, sums + nB + nA, 0.0};
    in.row = sums + nB + 2 * nA;
    WeightedMean mean;
    while (source.next(in, rows)) {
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

// The measure function of a code in a mode, or null.
MeasureFn measure_of(int code, int type)
{
    const Measure* row = measure_find(code);
    return row ? row->in_mode(type).eval : nullptr;
}

} // namespace

TreeInstances::TreeInstances(DistTree* tree) : tree_(tree), top_(-1), nB_(0), nA_(0), list_(nullptr)
{
    const int k = tree->cond_count;
    if (k <= 0) return;
    nB_ = tree->levels[k - 1].count;
    nA_ = tree->levels[k].count;
    for (DistNode* node = tree->levels[k - 1].nodes; node; node = node->next) node->paths = 0;
    if (k == 1) {
        list_ = tree->levels[0].nodes;
        return;
    }
    DistNode* root = tree->levels[0].nodes;
    if (!root) return;
    tree->levels[0].path_node = root;
    tree->levels[0].ref_value = 0;
    top_ = 0;
}

TreeInstances::~TreeInstances()
{
    for (int i = 0; i <= tree_->cond_count; i++) tree_->levels[i].path_node = nullptr;
    tree_->depth = 0;
    tree_->cursor = nullptr;
}

DistNode* TreeInstances::next_node()
{
    DistNode* instance = nullptr;
    if (tree_->cond_count == 1) {
        instance = list_;
        if (list_) list_ = list_->next;
    }
    // The path descends by ascending values; the B-level node below the
    // last level above B is an instance unless it was met before (a node
    // that several paths share).
    const int last = tree_->cond_count - 2;
    while (!instance && top_ >= 0) {
        DistLevel& lvl = tree_->levels[top_];
        if (lvl.ref_value >= lvl.count) {
            lvl.path_node = nullptr;
            top_--;
            continue;
        }
        DistNode* child = dist_children(lvl.path_node)[lvl.ref_value++];
        if (!child) continue;
        if (top_ < last) {
            top_++;
            tree_->levels[top_].path_node = child;
            tree_->levels[top_].ref_value = 0;
        } else if (child->paths == 0) {
            child->paths = 1;
            instance = child;
        }
    }
    return instance;
}

bool TreeInstances::next(MeasureInstance& in, const double** rows)
{
    DistNode* instance = next_node();
    if (!instance) return false;
    DistNode** children = dist_children(instance);
    for (int b = 0; b < nB_; b++) rows[b] = children[b] ? dist_counts(children[b]) : nullptr;
    in.rows = rows;
    return true;
}

bool CellInstances::next(MeasureInstance& in, const double** rows)
{
    if (at_ >= cells_.instances) return false;
    const std::size_t nA = static_cast<std::size_t>(cells_.nA);
    const double* block = cells_.cells + static_cast<std::size_t>(at_) * static_cast<std::size_t>(cells_.nB) * nA;
    for (int b = 0; b < cells_.nB; b++) {
        const double* row = block + static_cast<std::size_t>(b) * nA;
        bool present = false;
        for (std::size_t a = 0; a < nA && !present; a++) present = !(row[a] == 0.0);
        rows[b] = present ? row : nullptr;
    }
    in.rows = rows;
    at_++;
    return true;
}

bool SparseInstances::next(MeasureInstance& in, const double**)
{
    if (at_ >= counts_.instances) return false;
    const long long first = counts_.first_row[at_];
    rows_ = SparseRows{static_cast<int>(counts_.first_row[at_ + 1] - first), counts_.row_b + first,
                       counts_.row_start + first, counts_.cell_a, counts_.cell_v};
    in.rows = nullptr;
    in.sparse = &rows_;
    at_++;
    return true;
}

double prob_marginals(MeasureInstance& in)
{
    double* mA = in.mA;
    double* mB = in.mB;
    for (int a = 0; a < in.nA; ++a) mA[a] = 0.0;
    for (int b = 0; b < in.nB; ++b) mB[b] = 0.0;
    double total = 0.0;
    for_each_row(
        in,
        [&](int b, const double* cells) {
            for (int a = 0; a < in.nA; ++a) {
                mB[b] += cells[a];
                mA[a] += cells[a];
            }
            total += mB[b];
        },
        true);
    in.n = total;
    return total;
}

double poss_marginals(MeasureInstance& in)
{
    double* mA = in.mA;
    double* mB = in.mB;
    for (int a = 0; a < in.nA; ++a) mA[a] = 0.0;
    for (int b = 0; b < in.nB; ++b) mB[b] = 0.0;
    double height = 0.0;
    for_each_row(
        in,
        [&](int b, const double* cells) {
            for (int a = 0; a < in.nA; ++a) {
                if (cells[a] > mB[b]) mB[b] = cells[a];
                if (cells[a] > mA[a]) mA[a] = cells[a];
            }
            if (mB[b] > height) height = mB[b];
        },
        true);
    in.n = height;
    return height;
}

double measure_eval(DistTree* tree, int code, const double* params, bool* out_of_memory)
{
    if (out_of_memory) *out_of_memory = false;
    MeasureFn measure = measure_of(code, tree->type);
    if (tree->cond_count <= 0 || !measure) return measure_nan();
    if (!tree->levels[tree->cond_count - 1].nodes) return 0.0;
    TreeInstances instances(tree);
    return eval_instances(instances, tree->type != 0, measure, params, out_of_memory);
}

namespace {

// measure_eval on counts that an Instances source walks (QueryCells with
// CellInstances, QuerySparse with SparseInstances).
template <class Instances, class Counts>
double eval_counts(const Counts& counts, int code, const double* params, bool* out_of_memory)
{
    if (out_of_memory) *out_of_memory = false;
    MeasureFn measure = measure_of(code, counts.type);
    if (!measure) return measure_nan();
    Instances instances(counts);
    return eval_instances(instances, counts.type != 0, measure, params, out_of_memory);
}

} // namespace

double measure_eval_cells(const QueryCells& cells, int code, const double* params, bool* out_of_memory)
{
    return eval_counts<CellInstances>(cells, code, params, out_of_memory);
}

double measure_eval_sparse(const QuerySparse& counts, int code, const double* params, bool* out_of_memory)
{
    return eval_counts<SparseInstances>(counts, code, params, out_of_memory);
}
