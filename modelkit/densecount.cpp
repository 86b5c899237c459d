// Dense counting. dist_add without spreading adds a tuple's weight to one
// leaf cell, the one its values select, and only when every level's value
// is known and within the level's values; a leaf cell thus receives exactly
// the weights of the tuples whose values select it, in tuple order. One
// double sum per cell, in the same order, gives its count.
#include "modelkit/densecount.h"

namespace {

constexpr int BLOCK = 4096; // tuples counted into every tree at a time (their values stay in the cache)

// One tree's columns and value counts, level by level.
struct Dense {
    int k; // condition levels; level k is the leaf level
    const signed char* cols[DENSE_MAX_LEVELS];
    int counts[DENSE_MAX_LEVELS];
    double* cells;
};

Dense dense_of(const DistTree* tree, const CountValues* packed, double* cells)
{
    Dense d{};
    d.k = tree->cond_count;
    for (int i = 0; i <= d.k; i++) {
        const DistLevel& lvl = tree->levels[i];
        d.cols[i] = count_column(packed, lvl.attribute->index);
        d.counts[i] = lvl.count;
    }
    d.cells = cells;
    return d;
}

// Counts the tuples begin .. end-1, the last first, into a tree of K
// condition levels (K = -1: any number). The columns and counts are copied
// into a local record, which the cells cannot alias, so that they stay in
// registers.
template <int K>
void dense_block(const Dense& d, const double* weights, int begin, int end)
{
    constexpr int L = K >= 0 ? K + 1 : 1;
    struct Lane {
        const signed char* cols[L];
        int counts[L];
    } lane;
    for (int i = 0; i < L; i++) {
        lane.cols[i] = d.cols[i];
        lane.counts[i] = d.counts[i];
    }
    const signed char* const* cols = K >= 0 ? lane.cols : d.cols;
    const int* counts = K >= 0 ? lane.counts : d.counts;
    const int k = K >= 0 ? K : d.k;
    double* cells = d.cells;
    for (int t = end - 1; t >= begin; t--) {
        int p = 0;
        int i = 0;
        for (; i <= k; i++) {
            const int v = cols[i][t];
            if (static_cast<unsigned>(v) >= static_cast<unsigned>(counts[i])) break;
            p = p * counts[i] + v;
        }
        if (i > k) cells[p] += weights[t];
    }
}

void dense_count_block(const Dense& d, const double* weights, int begin, int end)
{
    switch (d.k) {
    case 0: dense_block<0>(d, weights, begin, end); break;
    case 1: dense_block<1>(d, weights, begin, end); break;
    case 2: dense_block<2>(d, weights, begin, end); break;
    case 3: dense_block<3>(d, weights, begin, end); break;
    default: dense_block<-1>(d, weights, begin, end); break;
    }
}

} // namespace

bool dm_dense_fits(const DistTree* tree, const CountValues* packed, int spread)
{
    if (!packed || !packed->plain_weights || spread || tree->type != 0 || tree->levels[0].nodes ||
        tree->cond_count >= DENSE_MAX_LEVELS)
        return false;
    long long cells = 1;
    for (int i = 0; i <= tree->cond_count; i++) {
        const DistLevel& lvl = tree->levels[i];
        const int index = lvl.attribute->index;
        if (lvl.count < 1 || lvl.count > 127 || index < 0 || index >= packed->width) return false;
        cells *= lvl.count;
        if (cells > DENSE_MAX_CELLS) return false;
    }
    return true;
}

long long dm_dense_cells(const DistTree* tree)
{
    long long cells = 1;
    for (int i = 0; i <= tree->cond_count; i++) cells *= tree->levels[i].count;
    return cells;
}

void dm_dense_count(const CountValues* packed, DistTree* const* trees, int count, double* const* cells)
{
    for (int q = 0; q < count; q++)
        for (long long c = dm_dense_cells(trees[q]) - 1; c >= 0; c--) cells[q][c] = 0.0;
    for (int end = packed->count; end > 0; end -= BLOCK) {
        const int begin = end > BLOCK ? end - BLOCK : 0;
        for (int q = 0; q < count; q++) dense_count_block(dense_of(trees[q], packed, cells[q]), packed->weights, begin, end);
    }
}
