// The measure evaluation driver: splits a query tree into its condition
// instances (the nodes of the B level), fills the marginal buffers of each
// instance and combines the per-instance values into their weighted mean.
#include "measures.h"

namespace {

// Indexed by measure code. A null entry means that the code has no probabilistic form, and
// measure_eval then returns NaN. One function may serve several codes, such as eval_infgain for 1,
// 4 and 5; it is passed the code so that it can tell them apart.
const MeasureFn PROB_FUNCTIONS[MEASURE_COUNT] = {
    nullptr,       eval_infgain,  nullptr,       nullptr,       eval_infgain,
    eval_infgain,  eval_quadgain, nullptr,       nullptr,       eval_quadgain,
    eval_quadgain, nullptr,       eval_gini_sym, nullptr,       nullptr,
    eval_wdiff,    eval_chi2,     eval_chi2,     nullptr,       nullptr,
    nullptr,       nullptr,       nullptr,       nullptr,       nullptr,
    nullptr,
};

// Same indexing for the possibilistic mode. The two tables differ in their gaps: code 6 has a
// function only above, code 20 only here.
const MeasureFn POSS_FUNCTIONS[MEASURE_COUNT] = {
    nullptr,         eval_spcgain,   nullptr, nullptr, eval_spcgain,
    eval_spcgain,    nullptr,        nullptr, nullptr, nullptr,
    nullptr,         nullptr,        nullptr, nullptr, nullptr,
    eval_poss_wdiff, eval_poss_chi2, nullptr, nullptr, nullptr,
    eval_mutspc,     nullptr,        nullptr, nullptr, nullptr,
    nullptr,
};

using MarginalsFn = double (*)(DistNode* node, DistLevel* blevel, DistLevel* alevel);

} // namespace

// Sums each row into mB and each column into mA. Rows (1, 2) and (3, 4) give mB = 3, 7, mA = 4, 6
// and a total of 10. These are float sums, so a different loop order may change the last digits.
double prob_marginals(DistNode* node, DistLevel* blevel, DistLevel* alevel)
{
    float* mA = alevel->scratch;
    float* mB = blevel->scratch;
    DistNode** rows = dist_children(node);
    for (int a = 0; a < alevel->count; ++a) mA[a] = 0.0f;
    float total = 0.0f;
    for (int b = blevel->count - 1; b >= 0; --b) {
        mB[b] = 0.0f;
        // A null row stands for all zero counts. mB[b] is cleared before this test because the
        // buffer still holds the marginals of the previous instance.
        if (!rows[b]) continue;
        const float* cells = dist_counts(rows[b]);
        for (int a = 0; a < alevel->count; ++a) {
            mB[b] += cells[a];
            mA[a] += cells[a];
        }
        total += mB[b];
    }
    blevel->scratch_total = total;
    return total;
}

// Works like prob_marginals with the maximum in place of the sum: rows (0.2, 0.7) and (0.5, 0.1)
// give mB = 0.7, 0.5, mA = 0.5, 0.7 and a height of 0.7.
double poss_marginals(DistNode* node, DistLevel* blevel, DistLevel* alevel)
{
    float* mA = alevel->scratch;
    float* mB = blevel->scratch;
    DistNode** rows = dist_children(node);
    for (int a = 0; a < alevel->count; ++a) mA[a] = 0.0f;
    float height = 0.0f;
    for (int b = blevel->count - 1; b >= 0; --b) {
        mB[b] = 0.0f;
        if (!rows[b]) continue;
        const float* cells = dist_counts(rows[b]);
        for (int a = 0; a < alevel->count; ++a) {
            if (cells[a] > mB[b]) mB[b] = cells[a];
            if (cells[a] > mA[a]) mA[a] = cells[a];
        }
        if (mB[b] > height) height = mB[b];
    }
    blevel->scratch_total = height;
    return height;
}

int measure_out_of_memory = 0;

double measure_eval(DistTree* tree, int code, const double* params)
{
    // A caller has to read the flag before its next call, which clears it again.
    measure_out_of_memory = 0;
    // The cast turns a negative code into a huge one, so a single comparison covers both ends.
    // Without a condition level, levels[cond_count - 1] below would lie before the array.
    if (tree->cond_count <= 0 || static_cast<unsigned>(code) > 24) return measure_nan();
    const bool poss = tree->type != 0;
    MeasureFn measure = (poss ? POSS_FUNCTIONS : PROB_FUNCTIONS)[code];
    if (!measure) return measure_nan();
    MarginalsFn marginals = poss ? poss_marginals : prob_marginals;

    DistLevel* blevel = &tree->levels[tree->cond_count - 1];
    DistLevel* alevel = &tree->levels[tree->cond_count];
    double sum = 0.0, weight = 0.0;
    for (DistNode* node = blevel->nodes; node; node = node->next) {
        double n = marginals(node, blevel, alevel);
        // Skips empty instances, and also a NaN total, which a plain n <= 0 would let through. The
        // marginals must be filled before the measure runs, since it reads them from the scratch
        // buffers.
        if (!(n > 0)) continue;
        sum += measure(node, blevel, alevel, code, params) * n;
        weight += n;
    }
    // Values 0.5 with n = 30 and 0.1 with n = 10 give 16 / 40 = 0.4. A tree without any weight
    // yields 0, not NaN.
    return weight > 0 ? sum / weight : 0.0;
}
