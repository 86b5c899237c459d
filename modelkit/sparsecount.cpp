// Sparse counting. dist_add adds a tuple's weight (or parts of it) to the
// leaf cells its values select: without spreading the one cell of its
// known values; with spreading (and always in a possibilistic tree) every
// completion of its unknown values, the weight divided by a level's value
// count at each level it branches on (probabilistic). Each tuple adds to a
// cell at most once. So listing every (cell, weight) a tuple adds, tuple by
// tuple from the last to the first, and sorting the list stably by cell
// gives every cell its additions in dist_add's order: summed (or their
// maximum taken) in that order they are its counts, bit for bit.
#include "modelkit/sparsecount.h"

#include <algorithm>
#include <new>

namespace {

// The (cell, weight) additions of the tuples, cells as the values of the
// levels in level order.
struct Additions {
    int levels;
    std::vector<int> keys; // levels per addition
    std::vector<double> weights;
    std::vector<int> value; // the completion being made, per level

    void add(double w)
    {
        keys.insert(keys.end(), value.begin(), value.end());
        weights.push_back(w);
    }
};

// The value of a level's attribute for a tuple: from its values, or from
// the packed values (t its index) with a null tuple.
struct Source {
    const TupleTable* table;
    const CountValues* packed;
    int raw(const DistLevel& lvl, int t) const
    {
        const int index = lvl.attribute->index;
        if (index < 0) return -1;
        if (table) {
            const Tuple* tuple = table_tuple(table, t);
            return index < tuple->size ? tuple->values[index].n : -1;
        }
        if (index >= packed->width) return -1;
        return count_column(packed, index)[t];
    }
    double weight(int t) const { return table ? table_tuple(table, t)->weight : packed->weights[t]; }
    int count() const { return table ? table_count(table) : packed->count; }
};

// Every completion of the tuple's unknown values from level i on, as
// dist_spread walks them; v holds the levels' values (-1: unknown).
void spread(const DistTree* tree, const int* v, int i, double w, Additions* out)
{
    const int k = tree->cond_count;
    for (; i < k; i++) {
        const int count = tree->levels[i].count;
        if (v[i] < 0 && count > 1) {
            const double part = tree->type == 0 ? w / count : w;
            for (int x = count - 1; x >= 0; x--) {
                out->value[static_cast<std::size_t>(i)] = x;
                spread(tree, v, i + 1, part, out);
            }
            return;
        }
        out->value[static_cast<std::size_t>(i)] = v[i] < 0 ? 0 : v[i];
    }
    const int count = tree->levels[k].count;
    if (v[k] >= 0) {
        out->value[static_cast<std::size_t>(k)] = v[k];
        out->add(w);
        return;
    }
    const double part = tree->type == 0 ? w / count : w;
    for (int x = 0; x < count; x++) {
        out->value[static_cast<std::size_t>(k)] = x;
        out->add(part);
    }
}

} // namespace

bool dm_sparse_fits(const DistTree* tree, long long tuples)
{
    if (tree->cond_count < 1 || tree->levels[0].nodes) return false;
    long long entries = 0, nodes = 1; // nodes of a level: at most the paths into it and the tuples
    for (int i = 0; i <= tree->cond_count; i++) {
        const long long count = tree->levels[i].count;
        if (count < 1) return false;
        entries += nodes * count;
        if (entries > SPARSE_MIN_ENTRIES && entries / SPARSE_FACTOR > tuples) return true;
        nodes = nodes * count < tuples ? nodes * count : tuples;
    }
    return false;
}

QuerySparse SparseCounts::view(const DistTree* tree) const
{
    const int k = tree->cond_count;
    return QuerySparse{tree->type,
                       tree->levels[k - 1].count,
                       tree->levels[k].count,
                       static_cast<long long>(first_row.size()) - 1,
                       first_row.data(),
                       row_b.data(),
                       row_start.data(),
                       cell_a.data(),
                       cell_v.data()};
}

int dm_sparse_count(const TupleTable* table, const CountValues* packed, const DistTree* tree, int spread_weights,
                    SparseCounts* counts)
{
    const int k = tree->cond_count;
    const std::size_t levels = static_cast<std::size_t>(k) + 1;
    const bool spreads = spread_weights || tree->type != 0;
    const Source source{table, packed};
    try {
        Additions adds{k + 1, {}, {}, std::vector<int>(levels, 0)};
        std::vector<int> v(levels);
        for (int t = source.count() - 1; t >= 0; t--) {
            bool known = true, countable = true;
            for (int i = 0; i <= k; i++) {
                const DistLevel& lvl = tree->levels[i];
                const int raw = source.raw(lvl, t);
                if (raw >= lvl.count) countable = false;
                v[static_cast<std::size_t>(i)] = raw >= 0 && raw < lvl.count ? raw : -1;
                if (v[static_cast<std::size_t>(i)] < 0) known = false;
            }
            if (!spreads) {
                if (!known) continue; // the path stops at an unknown value or one beyond the level's values
                adds.value = v;
                adds.add(source.weight(t));
            } else if (countable) {
                spread(tree, v.data(), 0, source.weight(t), &adds);
            }
        }
        // The additions by cell, each cell's in the order made.
        const std::size_t n = adds.weights.size();
        std::vector<std::size_t> order(n);
        for (std::size_t e = 0; e < n; e++) order[e] = e;
        const int* keys = adds.keys.data();
        std::stable_sort(order.begin(), order.end(), [keys, levels](std::size_t x, std::size_t y) {
            return std::lexicographical_compare(keys + x * levels, keys + (x + 1) * levels, keys + y * levels,
                                                keys + (y + 1) * levels);
        });
        counts->first_row.assign(1, 0);
        counts->row_b.clear();
        counts->row_start.assign(1, 0);
        counts->cell_a.clear();
        counts->cell_v.clear();
        const int* last = nullptr;
        for (std::size_t e = 0; e < n; e++) {
            const int* key = keys + order[e] * levels;
            const double w = adds.weights[order[e]];
            const bool same_instance = last && std::equal(key, key + k - 1, last);
            const bool same_row = same_instance && key[k - 1] == last[k - 1];
            if (same_row && key[k] == last[k]) {
                double& cell = counts->cell_v.back();
                if (tree->type == 0) cell += w;
                else if (cell < w) cell = w;
                continue;
            }
            if (last && !same_row) counts->row_start.push_back(static_cast<long long>(counts->cell_a.size()));
            if (last && !same_instance) counts->first_row.push_back(static_cast<long long>(counts->row_b.size()));
            if (!same_row) counts->row_b.push_back(key[k - 1]);
            counts->cell_a.push_back(key[k]);
            counts->cell_v.push_back(tree->type == 0 ? 0.0 + w : (0.0 < w ? w : 0.0));
            last = key;
        }
        if (last) {
            counts->row_start.push_back(static_cast<long long>(counts->cell_a.size()));
            counts->first_row.push_back(static_cast<long long>(counts->row_b.size()));
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}
