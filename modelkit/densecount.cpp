// Dense counting. dist_add without spreading walks a tuple's path from the
// root: it creates the root and every missing node on the way, stops at the
// first level whose value is unknown (or beyond the level's values), and
// only a path known on every level adds the weight to a leaf cell, to the
// leaf's total and to the tree's total. So
//   - a leaf cell receives exactly the weights of the tuples whose values
//     select it, in tuple order: one double sum per cell gives its count;
//   - a leaf's total and the tree's total are double sums of those weights
//     in tuple order (the tree's total keeps growing while it is >= 0,
//     which with weights >= 0 is always; a total below 0, "to be
//     recomputed" as a query read from a domain file has it, stays);
//   - a node exists once a tuple's path has passed through it, and each
//     level's list holds its nodes newest first. Noting for every node the
//     first tuple whose path ends there (at a leaf or where it stopped), the
//     first tuple to pass through a node is the earliest one noted at it or
//     below it; making each level's nodes in that order gives the lists
//     dist_add makes.
// Node positions: level i has one position per value combination of the
// levels above it (the root one), numbered as mixed-radix numbers; a node's
// children for value v are at position p * count + v of the next level.
#include "modelkit/densecount.h"
#include "modelkit/sorting.h"

#include <cstdlib>

namespace {

constexpr int BLOCK = 4096; // tuples counted into every tree at a time (their values stay in the cache)

// One tree's dense state; its arrays live in one block behind the record.
struct Dense {
    DistTree* tree;
    int k;                    // condition levels; level k is the leaf level
    const signed char** cols; // k + 1: packed values of each level's attribute
    int* counts;              // k + 1: values of each level
    int* offsets;             // k + 2: first node id of each level; offsets[k + 1] = node ids
    double* cells;            // positions of level k x counts[k]
    double* leaf_totals;      // positions of level k
    int* first;               // node ids: tuple noted first at the node, -1: none
    double total;
};

std::size_t align8(std::size_t n) { return (n + 7) & ~static_cast<std::size_t>(7); }

// A tree's dense state, zeroed; null when memory is exhausted.
Dense* dense_create(DistTree* tree, const CountValues* packed)
{
    const int k = tree->cond_count;
    const std::size_t levels = static_cast<std::size_t>(k) + 1;
    std::size_t positions = 1, ids = 0;
    for (int i = 0; i < k; i++) {
        ids += positions;
        positions *= static_cast<std::size_t>(tree->levels[i].count);
    }
    ids += positions;
    const std::size_t cells = positions * static_cast<std::size_t>(tree->levels[k].count);
    const std::size_t bytes = align8(sizeof(Dense)) + align8(levels * sizeof(signed char*)) +
                              align8(levels * sizeof(int)) + align8((levels + 1) * sizeof(int)) +
                              cells * sizeof(double) + positions * sizeof(double) + ids * sizeof(int);
    unsigned char* block = static_cast<unsigned char*>(std::calloc(1, bytes));
    if (!block) return nullptr;
    Dense* d = reinterpret_cast<Dense*>(block);
    unsigned char* at = block + align8(sizeof(Dense));
    d->cols = reinterpret_cast<const signed char**>(at);
    at += align8(levels * sizeof(signed char*));
    d->counts = reinterpret_cast<int*>(at);
    at += align8(levels * sizeof(int));
    d->offsets = reinterpret_cast<int*>(at);
    at += align8((levels + 1) * sizeof(int));
    d->cells = reinterpret_cast<double*>(at);
    at += cells * sizeof(double);
    d->leaf_totals = reinterpret_cast<double*>(at);
    at += positions * sizeof(double);
    d->first = reinterpret_cast<int*>(at);
    d->tree = tree;
    d->k = k;
    int id = 0, level_positions = 1;
    for (int i = 0; i <= k; i++) {
        const DistLevel& lvl = tree->levels[i];
        d->cols[i] = packed->values + static_cast<std::size_t>(lvl.attribute->index) * static_cast<std::size_t>(packed->count);
        d->counts[i] = lvl.count;
        d->offsets[i] = id;
        id += level_positions;
        level_positions *= lvl.count;
    }
    d->offsets[k + 1] = id;
    for (std::size_t n = 0; n < ids; n++) d->first[n] = -1;
    d->total = tree->total;
    return d;
}

// Counts the tuples begin .. end-1, the last first, into a tree of K
// condition levels (K = -1: any number) as dist_add would, noting where each
// tuple's path ends. The tree's fields are copied into a local record, which
// its arrays cannot alias, so that they stay in registers. (Counting several
// trees in one pass is slower: their fields no longer fit the registers.)
template <int K>
void dense_block(Dense* d, const double* weights, int begin, int end)
{
    constexpr int L = K >= 0 ? K + 1 : 1;
    struct Lane {
        const signed char* cols[L];
        int counts[L];
        int offsets[L];
    } lane;
    for (int i = 0; i < L; i++) {
        lane.cols[i] = d->cols[i];
        lane.counts[i] = d->counts[i];
        lane.offsets[i] = d->offsets[i];
    }
    const signed char* const* cols = K >= 0 ? lane.cols : d->cols;
    const int* counts = K >= 0 ? lane.counts : d->counts;
    const int* offsets = K >= 0 ? lane.offsets : d->offsets;
    const int k = K >= 0 ? K : d->k;
    double* cells = d->cells;
    double* leaf_totals = d->leaf_totals;
    int* first = d->first;
    double total = d->total;
    for (int t = end - 1; t >= begin; t--) {
        int p = 0;
        int i = 0;
        for (; i < k; i++) {
            const int v = cols[i][t];
            if (static_cast<unsigned>(v) >= static_cast<unsigned>(counts[i])) break;
            p = p * counts[i] + v;
        }
        if (i == k) {
            const int v = cols[k][t];
            if (static_cast<unsigned>(v) < static_cast<unsigned>(counts[k])) {
                const double w = weights[t];
                cells[p * counts[k] + v] += w;
                leaf_totals[p] += w;
                total += w;
            }
        }
        int* at = first + offsets[i] + p;
        if (*at < 0) *at = t;
    }
    d->total = total;
}

// Counts the tuples begin .. end-1 into one tree.
void dense_count_block(Dense* d, const double* weights, int begin, int end)
{
    switch (d->k) {
    case 0: dense_block<0>(d, weights, begin, end); break;
    case 1: dense_block<1>(d, weights, begin, end); break;
    case 2: dense_block<2>(d, weights, begin, end); break;
    case 3: dense_block<3>(d, weights, begin, end); break;
    default: dense_block<-1>(d, weights, begin, end); break;
    }
}

// The first tuple to pass through each node: the latest of those noted at
// the node and below it (the tuples are counted from the last to the first).
void first_passes(Dense* d)
{
    for (int i = d->k; i >= 1; i--) {
        const int count = d->counts[i - 1];
        const int* below = d->first + d->offsets[i];
        int* above = d->first + d->offsets[i - 1];
        const int positions = d->offsets[i + 1] - d->offsets[i];
        for (int p = 0; p < positions; p++)
            if (below[p] > above[p / count]) above[p / count] = below[p];
    }
}

// Makes the nodes of level i in the order of their first passes, into
// nodes[node id]; order has room for the level's positions.
int make_level(Dense* d, int i, DistNode** nodes, int* order)
{
    const int* first = d->first + d->offsets[i];
    const int positions = d->offsets[i + 1] - d->offsets[i];
    int n = 0;
    for (int p = 0; p < positions; p++)
        if (first[p] >= 0) order[n++] = p;
    // By descending first passes, which differ from node to node: the
    // subtrees of a level's nodes hold disjoint sets of tuples.
    sort_elements(order, n, [first](int a, int b) {
        return (first[a] > first[b]) ? -1 : (first[a] < first[b]) ? 1 : 0;
    });
    for (int j = 0; j < n; j++) {
        DistNode* node = dist_new_node(d->tree, i);
        if (!node) return -1;
        nodes[d->offsets[i] + order[j]] = node;
    }
    return 0;
}

// Links the nodes, fills the leaves and sets the tree's total.
void fill_tree(Dense* d, DistNode* const* nodes)
{
    const int k = d->k;
    for (int i = 0; i < k; i++) {
        const int count = d->counts[i];
        const int positions = d->offsets[i + 1] - d->offsets[i];
        for (int p = 0; p < positions; p++) {
            DistNode* node = nodes[d->offsets[i] + p];
            if (!node) continue;
            DistNode** children = dist_children(node);
            for (int v = 0; v < count; v++) children[v] = nodes[d->offsets[i + 1] + p * count + v];
        }
    }
    const int count = d->counts[k];
    const int positions = d->offsets[k + 1] - d->offsets[k];
    for (int p = 0; p < positions; p++) {
        DistNode* leaf = nodes[d->offsets[k] + p];
        if (!leaf) continue;
        double* counts = dist_counts(leaf);
        for (int v = 0; v < count; v++) counts[v] = d->cells[p * count + v];
        leaf->total = d->leaf_totals[p];
    }
    if (d->tree->total >= 0) d->tree->total = d->total;
}

// Makes the tree of a counted dense state.
int dense_build(Dense* d)
{
    first_passes(d);
    const int ids = d->offsets[d->k + 1];
    DistNode** nodes = static_cast<DistNode**>(std::calloc(static_cast<std::size_t>(ids), sizeof(DistNode*)));
    int* order = static_cast<int*>(std::malloc(static_cast<std::size_t>(ids) * sizeof(int)));
    int result = (nodes && order) ? 0 : -1;
    for (int i = 0; i <= d->k && result == 0; i++) result = make_level(d, i, nodes, order);
    if (result == 0) fill_tree(d, nodes);
    std::free(order);
    std::free(nodes);
    return result;
}

// Fills a zeroed dense state from the joint table: every cell of the joint
// table stands for its tuples, which take one path through the tree (the
// cell's states read in the order of the tree's levels). Its weight goes
// where theirs would (add(cell, leaf cell, leaf position)), and its last
// tuple is the first of them counted.
template <class Add>
void dense_from_joint(Dense* d, const JointTable* joint, const Add& add)
{
    int where[DENSE_MAX_LEVELS]; // the joint table's attribute of each level
    for (int i = 0; i <= d->k; i++)
        for (int j = 0; j < joint->m; j++)
            if (joint->index[j] == d->tree->levels[i].attribute->index) where[i] = j;
    int state[JOINT_MAX_ATTS] = {};
    const int k = d->k;
    for (long long c = 0; c < joint->cells; c++) {
        if (c > 0) { // next combination, the last attribute fastest
            for (int j = joint->m - 1; j >= 0 && ++state[j] > joint->counts[j]; j--) state[j] = 0;
        }
        const int last = joint->last[c];
        if (last < 0) continue;
        int p = 0;
        int i = 0;
        for (; i < k; i++) {
            const int v = state[where[i]];
            if (v >= d->counts[i]) break;
            p = p * d->counts[i] + v;
        }
        if (i == k) {
            const int v = state[where[k]];
            if (v < d->counts[k]) add(c, p * d->counts[k] + v, p);
        }
        int* at = d->first + d->offsets[i] + p;
        if (last > *at) *at = last;
    }
}

// The sums of whole weights, exact in any order: added as doubles.
void dense_from_exact(Dense* d, const JointTable* joint)
{
    double total = d->total;
    dense_from_joint(d, joint, [&](long long c, int cell, int leaf) {
        const double w = joint->weights[c];
        d->cells[cell] += w;
        d->leaf_totals[leaf] += w;
        total += w;
    });
    d->total = total;
}

// The exact sums of fractional weights: added as integers, each rounded
// once. Returns 0, or -1 when memory is exhausted.
int dense_from_fixed(Dense* d, const JointTable* joint, int exponent)
{
    const std::size_t leaves = static_cast<std::size_t>(d->offsets[d->k + 1] - d->offsets[d->k]);
    const std::size_t cells = leaves * static_cast<std::size_t>(d->counts[d->k]);
    JointFixed* sums = static_cast<JointFixed*>(std::calloc(cells + leaves + 1, sizeof(JointFixed)));
    if (!sums) return -1;
    JointFixed* leaf_sums = sums + cells;
    JointFixed total = 0;
    dense_from_joint(d, joint, [&](long long c, int cell, int leaf) {
        const JointFixed w = joint->sums[c];
        sums[cell] += w;
        leaf_sums[leaf] += w;
        total += w;
    });
    for (std::size_t c = 0; c < cells; c++) d->cells[c] = dm_joint_fixed_value(sums[c], exponent);
    for (std::size_t l = 0; l < leaves; l++) d->leaf_totals[l] = dm_joint_fixed_value(leaf_sums[l], exponent);
    d->total += dm_joint_fixed_value(total, exponent);
    std::free(sums);
    return 0;
}

// --- possibilistic trees ---------------------------------------------------------
//
// dist_add of a possibilistic tree spreads every tuple (none has a value
// beyond its level's values: dm_joint_kind) over all completions of its
// unknown values: from the root it descends, on each level, to the child of
// its value, or, for an unknown value, to every child from the last value
// to the first, depth first, creating the nodes it reaches; at a leaf it
// raises the degree of its value (of every value, for an unknown one) to
// its weight where that is larger. So
//   - a leaf's degree of v is the largest weight (0 if none is larger) of
//     the tuples whose value on every level is the path's value or
//     unknown, and on the leaf level v or unknown: the largest joint cell
//     over those states;
//   - a node exists once a tuple whose values on the levels above it are
//     its path's or unknown has been counted, and the first such tuple (the
//     highest index) creates it; the nodes one tuple creates on a level are
//     created by descending path (mixed-radix number of its values), and
//     each level lists its nodes newest first;
//   - leaf totals stay 0 and the tree's total is -1 (to be recomputed) once
//     any tuple was counted.
// All of this is maxima, exact in any order. The arrays below are in the
// tree's order: level 0 the most significant digit, each digit a value or
// "unknown" (the level's count).

// Raises, along digit i (of `radix` states, the last one "unknown", with
// `stride` cells per step), every value's entry to the unknown one's.
template <class T>
void spread_unknown(T* a, long long cells, int radix, long long stride)
{
    const long long block = stride * radix;
    for (long long o = 0; o < cells; o += block)
        for (long long s = 0; s < stride; s++) {
            const T u = a[o + (radix - 1) * stride + s];
            for (int v = 0; v + 1 < radix; v++) {
                T& at = a[o + v * stride + s];
                if (at < u) at = u;
            }
        }
}

// The scratch of a possibilistic tree: degrees and last tuples per cell,
// the first tuples of each level's nodes, node pointers and an order.
struct Poss {
    int k;
    int counts[JOINT_MAX_ATTS];
    long long strides[JOINT_MAX_ATTS]; // cells per step of each digit
    long long cells;
    double* degrees;       // cells
    int* last;             // cells
    int* first;            // node positions of all levels, each level's from offsets[i]
    long long offsets[JOINT_MAX_ATTS + 1];
    DistNode** nodes;      // node positions
    int* order;            // positions of the widest level
};

// The degrees and last tuples of the joint table in the tree's order.
void poss_gather(Poss* ps, const JointTable* joint, const DistTree* tree)
{
    long long stride_of[JOINT_MAX_ATTS]; // per joint attribute: its tree digit's stride
    for (int i = 0; i <= ps->k; i++)
        for (int j = 0; j < joint->m; j++)
            if (joint->index[j] == tree->levels[i].attribute->index) stride_of[j] = ps->strides[i];
    int state[JOINT_MAX_ATTS] = {};
    long long at = 0;
    for (long long c = 0; c < joint->cells; c++) {
        if (c > 0) { // next combination, the last attribute fastest
            int j = joint->m - 1;
            for (; j >= 0 && state[j] == joint->counts[j]; j--) {
                at -= state[j] * stride_of[j];
                state[j] = 0;
            }
            state[j]++;
            at += stride_of[j];
        }
        ps->degrees[at] = joint->weights[c];
        ps->last[at] = joint->last[c];
    }
}

// The first tuple of every node: for level i, the highest last tuple of
// the cells whose first i digits are the node's path or unknown (last
// spread along the condition digits beforehand), at the node's position.
void poss_first(Poss* ps)
{
    // Maxima over the trailing digits, from the leaf level up, in place:
    // for level i the first entries hold them by the digits above i.
    long long size = ps->cells;
    for (int i = ps->k; i >= 0; i--) {
        const int radix = ps->counts[i] + 1;
        size /= radix;
        for (long long q = 0; q < size; q++) {
            int high = -1;
            for (int s = 0; s < radix; s++)
                if (ps->last[q * radix + s] > high) high = ps->last[q * radix + s];
            ps->last[q] = high;
        }
        // Level i's nodes: the prefixes of known digits only.
        int* first = ps->first + ps->offsets[i];
        int digit[JOINT_MAX_ATTS] = {};
        const long long positions = ps->offsets[i + 1] - ps->offsets[i];
        for (long long p = 0; p < positions; p++) {
            if (p > 0)
                for (int j = i - 1; j >= 0 && ++digit[j] == ps->counts[j]; j--) digit[j] = 0;
            long long q = 0;
            for (int j = 0; j < i; j++) q = q * (ps->counts[j] + 1) + digit[j];
            first[p] = ps->last[q];
        }
    }
}

// Makes level i's nodes, by descending first tuple and, for one tuple, by
// descending position (the order dist_add creates them in).
int poss_level(Poss* ps, DistTree* tree, int i)
{
    const int* first = ps->first + ps->offsets[i];
    const long long positions = ps->offsets[i + 1] - ps->offsets[i];
    int n = 0;
    for (long long p = 0; p < positions; p++)
        if (first[p] >= 0) ps->order[n++] = static_cast<int>(p);
    sort_elements(ps->order, n, [first](int a, int b) {
        if (first[a] != first[b]) return first[a] > first[b] ? -1 : 1;
        return a > b ? -1 : a < b ? 1 : 0;
    });
    for (int j = 0; j < n; j++) {
        DistNode* node = dist_new_node(tree, i);
        if (!node) return -1;
        ps->nodes[ps->offsets[i] + ps->order[j]] = node;
    }
    return 0;
}

// Links the nodes and sets the leaves' degrees.
void poss_fill(Poss* ps)
{
    const int k = ps->k;
    for (int i = 0; i < k; i++) {
        const long long positions = ps->offsets[i + 1] - ps->offsets[i];
        for (long long p = 0; p < positions; p++) {
            DistNode* node = ps->nodes[ps->offsets[i] + p];
            if (!node) continue;
            DistNode** children = dist_children(node);
            for (int v = 0; v < ps->counts[i]; v++)
                children[v] = ps->nodes[ps->offsets[i + 1] + p * ps->counts[i] + v];
        }
    }
    const long long positions = ps->offsets[k + 1] - ps->offsets[k];
    int digit[JOINT_MAX_ATTS] = {};
    for (long long p = 0; p < positions; p++) {
        if (p > 0)
            for (int j = k - 1; j >= 0 && ++digit[j] == ps->counts[j]; j--) digit[j] = 0;
        DistNode* leaf = ps->nodes[ps->offsets[k] + p];
        if (!leaf) continue;
        long long q = 0;
        for (int j = 0; j < k; j++) q += digit[j] * ps->strides[j];
        double* degrees = dist_counts(leaf);
        for (int v = 0; v < ps->counts[k]; v++) degrees[v] = ps->degrees[q + v];
    }
}

} // namespace

int dm_poss_derive(const CountValues* packed, const JointTable* joint, DistTree* tree)
{
    Poss ps{};
    ps.k = tree->cond_count;
    ps.cells = 1;
    for (int i = ps.k; i >= 0; i--) {
        ps.counts[i] = tree->levels[i].count;
        ps.strides[i] = ps.cells;
        ps.cells *= ps.counts[i] + 1;
    }
    long long positions = 1, ids = 0;
    for (int i = 0; i <= ps.k; i++) {
        ps.offsets[i] = ids;
        ids += positions;
        positions *= ps.counts[i];
    }
    ps.offsets[ps.k + 1] = ids;
    const std::size_t cells = static_cast<std::size_t>(ps.cells), nodes = static_cast<std::size_t>(ids);
    ps.degrees = static_cast<double*>(std::malloc(cells * sizeof(double)));
    ps.last = static_cast<int*>(std::malloc(cells * sizeof(int)));
    ps.first = static_cast<int*>(std::malloc(nodes * sizeof(int)));
    ps.order = static_cast<int*>(std::malloc(nodes * sizeof(int)));
    ps.nodes = static_cast<DistNode**>(std::calloc(nodes, sizeof(DistNode*)));
    int result = (ps.degrees && ps.last && ps.first && ps.order && ps.nodes) ? 0 : -1;
    if (result == 0) {
        poss_gather(&ps, joint, tree);
        for (int i = 0; i <= ps.k; i++) spread_unknown(ps.degrees, ps.cells, ps.counts[i] + 1, ps.strides[i]);
        for (int i = 0; i < ps.k; i++) spread_unknown(ps.last, ps.cells, ps.counts[i] + 1, ps.strides[i]);
        poss_first(&ps);
        for (int i = 0; i <= ps.k && result == 0; i++) result = poss_level(&ps, tree, i);
    }
    if (result == 0) {
        poss_fill(&ps);
        if (packed->count > 0) tree->total = -1;
    }
    std::free(ps.degrees);
    std::free(ps.last);
    std::free(ps.first);
    std::free(ps.order);
    std::free(ps.nodes);
    return result;
}

int dm_dense_derive(const CountValues* packed, const JointTable* joint, DistTree* tree)
{
    Dense* d = dense_create(tree, packed);
    if (!d) return -1;
    int result = 0;
    if (joint->kind == JOINT_FIXED)
        result = dense_from_fixed(d, joint, joint->exponent);
    else
        dense_from_exact(d, joint);
    if (result == 0) result = dense_build(d);
    std::free(d);
    return result;
}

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

int dm_dense_count(const CountValues* packed, DistTree** trees, int count)
{
    if (count <= 0) return 0;
    Dense** dense = static_cast<Dense**>(std::calloc(static_cast<std::size_t>(count), sizeof(Dense*)));
    if (!dense) return -1;
    int result = 0;
    for (int q = 0; q < count && result == 0; q++)
        if (!(dense[q] = dense_create(trees[q], packed))) result = -1;
    for (int end = packed->count; end > 0 && result == 0; end -= BLOCK) {
        const int begin = end > BLOCK ? end - BLOCK : 0;
        for (int q = 0; q < count; q++) dense_count_block(dense[q], packed->weights, begin, end);
    }
    for (int q = 0; q < count && result == 0; q++) result = dense_build(dense[q]);
    for (int q = 0; q < count; q++) std::free(dense[q]);
    std::free(dense);
    return result;
}
