// The counting engine. The tuple-by-tuple pass: the trees of a batch are independent of
// each other, and dist_add_values reads a tuple's values instead of the
// attributes' instances, so the trees can be shared among threads: every
// thread passes over all tuples in the same order (the last first) and
// counts them into its own trees (the last first). Each tree thus receives
// exactly the additions, in exactly the order, of a pass on one thread, and
// its counts, nodes and node lists come out the same.
//
// Packed values: a level reads a value v of its attribute only as "unknown"
// (v < 0), "beyond the level's values" (v >= count) or as the value itself,
// so a value clamped to -1 .. 127 reads the same on every level with at most
// 127 values; levels of integer and real attributes have no values at all.
#include "modelkit/counting.h"

#include "modelkit/threads.h"
#include "modelkit/densecount.h"
#include "modelkit/jointcount.h"
#include "modelkit/sparsecount.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

namespace {

// How many tuples ahead of the counted one the next is fetched into the
// cache when the tuples themselves are read: after the reduction they lie
// scattered in memory.
constexpr int PREFETCH_DISTANCE = 8;
// A thread is worth starting for this many additions (tuples x trees).
constexpr long long ADDITIONS_PER_THREAD = 1 << 18;
constexpr int PACKED_MAX = 127; // largest packed value
constexpr int PACKED_BLOCK = 4096; // tuples counted into a group of trees at a time
constexpr int TREE_GROUP = 4;      // trees counted together
constexpr long long PACK_PER_THREAD = 1 << 16; // tuples worth a packing thread

// The packed value of attribute k of tuple t.
inline int packed_value(const CountValues* packed, int t, int k)
{
    return count_column(packed, k)[t];
}

// One thread's share of a batch: the trees first .. end-1.
struct Share {
    const TupleTable* table;
    const CountValues* packed; // null: read the tuples
    DistTree** trees;
    int first;
    int end;
    int spread;
    int need;   // values a tuple must have: 1 + the highest attribute index of the trees
    int result; // 0, or -1 after a memory failure
};

// Calls f(level) for every level of every tree of the batch.
template <class F>
void each_level(DistTree* const* trees, int first, int end, const F& f)
{
    for (int q = first; q < end; q++)
        for (int i = 0; i <= trees[q]->cond_count; i++) f(trees[q]->levels[i]);
}

int highest_index(DistTree* const* trees, int count)
{
    int high = -1;
    each_level(trees, 0, count, [&high](const DistLevel& lvl) {
        if (lvl.attribute->index > high) high = lvl.attribute->index;
    });
    return high;
}

bool packable(DistTree* const* trees, int count)
{
    bool fits = true;
    each_level(trees, 0, count, [&fits](const DistLevel& lvl) {
        if (lvl.count > PACKED_MAX) fits = false;
    });
    return fits;
}

// The tuple's values if it has a value for every attribute of the trees;
// otherwise (a tuple made before its set grew) its values padded with
// unknown values in scratch (room for `need` values).
const AttValue* full_values(const Tuple* t, int need, AttValue* scratch)
{
    if (t->size >= need) return t->values;
    for (int k = 0; k < need; k++) {
        if (k < t->size) scratch[k] = t->values[k];
        else scratch[k].n = NULL_NOMINAL;
    }
    return scratch;
}

int add_to_trees(const Share& share, const AttValue* values, double weight)
{
    for (int q = share.end - 1; q >= share.first; q--)
        if (dist_add_values(share.trees[q], values, weight, share.spread) < 0) return -1;
    return 0;
}

int count_tuples(const Share& share, AttValue* scratch)
{
    const TupleTable* table = share.table;
    for (int t = table_count(table) - 1; t >= 0; t--) {
        if (t >= PREFETCH_DISTANCE) {
            const char* ahead = reinterpret_cast<const char*>(table_tuple(table, t - PREFETCH_DISTANCE));
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + 64);
            __builtin_prefetch(ahead + 128);
        }
        const Tuple* tuple = table_tuple(table, t);
        if (add_to_trees(share, full_values(tuple, share.need, scratch), tuple->weight) < 0) return -1;
    }
    return 0;
}

// The indexes of the attributes of the share's trees, each once, into
// list (room for `need` entries, flags for `need` flags); returns their number.
int share_attributes(const Share& share, int* list, unsigned char* flags)
{
    for (int k = 0; k < share.need; k++) flags[k] = 0;
    each_level(share.trees, share.first, share.end,
               [flags](const DistLevel& lvl) { flags[lvl.attribute->index] = 1; });
    int n = 0;
    for (int k = 0; k < share.need; k++)
        if (flags[k]) list[n++] = k;
    return n;
}

// Counts from the packed values in blocks of tuples, the last block first,
// and in groups of a few trees: each group counts the block's tuples (the
// last first, each into the group's trees from the last to the first)
// before the next group does. So every tree's additions stay in the order
// of the tuples, while the group's nodes and the block's values stay in the
// cache and the additions of different trees overlap. The group's
// attributes of each tuple are widened into scratch (the other cells are
// never read).
int count_packed(const Share& share, AttValue* scratch, int* list, unsigned char* flags)
{
    const CountValues* packed = share.packed;
    for (int end = packed->count; end > 0; end -= PACKED_BLOCK) {
        const int begin = end > PACKED_BLOCK ? end - PACKED_BLOCK : 0;
        for (int last = share.end; last > share.first; last -= TREE_GROUP) {
            Share group = share;
            group.first = last - TREE_GROUP > share.first ? last - TREE_GROUP : share.first;
            group.end = last;
            const int n = share_attributes(group, list, flags);
            for (int t = end - 1; t >= begin; t--) {
                for (int j = 0; j < n; j++) scratch[list[j]].n = packed_value(packed, t, list[j]);
                if (add_to_trees(group, scratch, packed->weights[t]) < 0) return -1;
            }
        }
    }
    return 0;
}

// Counts the share's trees one by one through dist_add_values.
int count_each(const Share& share)
{
    const std::size_t need = static_cast<std::size_t>(share.need);
    void* block = std::malloc(need * (sizeof(AttValue) + sizeof(int) + 1) + 1);
    if (!block) return -1;
    AttValue* scratch = static_cast<AttValue*>(block);
    int* list = reinterpret_cast<int*>(scratch + need);
    unsigned char* flags = reinterpret_cast<unsigned char*>(list + need);
    for (std::size_t k = 0; k < need; k++) scratch[k].n = NULL_NOMINAL;
    int result = share.packed ? count_packed(share, scratch, list, flags) : count_tuples(share, scratch);
    std::free(block);
    return result;
}

void count_share(Share* share)
{
    share->result = count_each(*share);
}

// The threads the counting may use: the usable cores, at most THREADS_MAX.
int engine_threads()
{
    return thread_count(0, THREADS_MAX);
}

// Packs the tuples first .. end-1 of the table; returns whether all their
// weights are >= 0.
bool pack_tuples(const TupleTable* table, CountValues* packed, std::size_t first, std::size_t end)
{
    const std::size_t count = static_cast<std::size_t>(packed->count);
    const int width = packed->width;
    bool plain = true;
    for (std::size_t t = first; t < end; t++) {
        if (t + PREFETCH_DISTANCE < end) {
            const char* ahead = reinterpret_cast<const char*>(table_tuple(table, static_cast<int>(t + PREFETCH_DISTANCE)));
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + 64);
            __builtin_prefetch(ahead + 128);
        }
        const Tuple* tuple = table_tuple(table, static_cast<int>(t));
        for (int k = 0; k < width; k++) {
            int v = (k < tuple->size) ? tuple->values[k].n : NULL_NOMINAL;
            packed->values[static_cast<std::size_t>(k) * count + t] =
                static_cast<signed char>(v < 0 ? -1 : (v > PACKED_MAX ? PACKED_MAX : v));
        }
        packed->weights[t] = tuple->weight;
        if (!(tuple->weight >= 0)) plain = false;
    }
    return plain;
}

} // namespace

CountValues* dm_count_values(const TupleTable* table)
{
    const std::size_t count = static_cast<std::size_t>(table_count(table));
    const int width = attset_count(table->set);
    const std::size_t cells = count * static_cast<std::size_t>(width);
    void* block = std::malloc(sizeof(CountValues) + count * sizeof(double) + cells + 1);
    if (!block) return nullptr;
    CountValues* packed = static_cast<CountValues*>(block);
    packed->count = table_count(table);
    packed->width = width;
    packed->weights = reinterpret_cast<double*>(packed + 1);
    packed->values = reinterpret_cast<signed char*>(packed->weights + count);
    packed->columns = nullptr;
    // The tuples lie scattered in memory: the ranges of tuples are packed
    // on as many threads as there are cores for PACK_PER_THREAD tuples.
    long long threads = static_cast<long long>(count) / PACK_PER_THREAD;
    if (threads > engine_threads()) threads = engine_threads();
    if (threads < 1) threads = 1;
    const std::size_t parts = static_cast<std::size_t>(threads);
    std::atomic<bool> plain{true};
    run_parts(static_cast<int>(threads), static_cast<int>(threads), [&](int s) {
        const std::size_t part = static_cast<std::size_t>(s);
        if (!pack_tuples(table, packed, count * part / parts, count * (part + 1) / parts)) plain = false;
    });
    packed->plain_weights = plain;
    packed->exact_weights = dm_joint_weights_exact_scan(packed);
    return packed;
}

namespace {

// The tuples of the table, or of the packed values when there is no table.
int tuple_count(const TupleTable* table, const CountValues* packed)
{
    return table ? table_count(table) : packed->count;
}

int threads_for(long long tuples, int count)
{
    long long threads = usable_cores();
    long long by_work = tuples * count / ADDITIONS_PER_THREAD;
    if (threads > by_work) threads = by_work;
    if (threads > count) threads = count;
    if (threads > THREADS_MAX) threads = THREADS_MAX;
    return threads < 1 ? 1 : static_cast<int>(threads);
}

} // namespace

int dm_count_batch(const TupleTable* table, const CountValues* packed, DistTree** trees, int count,
                   int spread, int threads)
{
    if (count <= 0) return 0;
    if (threads <= 0) threads = threads_for(tuple_count(table, packed), count);
    if (threads > count) threads = count;
    if (threads > THREADS_MAX) threads = THREADS_MAX;
    const int need = highest_index(trees, count) + 1;
    if (packed && (need > packed->width || packed->count != tuple_count(table, packed) || !packable(trees, count)))
        packed = nullptr;
    Share shares[THREADS_MAX];
    for (int s = 0; s < threads; s++)
        shares[s] = {table, packed, trees, count * s / threads, count * (s + 1) / threads, spread, need, 0};
    run_parts(threads, threads, [&shares](int s) { count_share(&shares[s]); });
    for (int s = 0; s < threads; s++)
        if (shares[s].result < 0) return -1;
    return 0;
}

namespace {

// How a query of a batch is counted.
enum Route {
    ROUTE_TREE = -1,  // tuple by tuple into its tree
    ROUTE_DENSE = -2, // densely into cells
    ROUTE_SPARSE = -3, // sparsely: the cells that occur
    // 0 .. JOINT_KINDS - 1: through a joint table of that kind
};

// Making figures from cells costs about this many cells' work per thread
// worth starting.
constexpr long long EVAL_CELLS_PER_THREAD = 1 << 20;
// Queries per part of the figure work.
constexpr int EVAL_PART = 8;

QueryCells cells_of(const DistTree* tree, const double* cells) { return dm_query_cells(tree, cells); }

// The counts of the queries first .. end-1 by their routes, each handed to
// use, with room for the cells of the largest query. Returns 0, or -1 when
// memory is exhausted or use failed.
int part_counts(const TupleTable* table, const CountValues* packed, DistTree** trees, const int* route,
                const JointBatch* joints, int first, int end, int spread, const CountsFn& use)
{
    long long room = 1, scratch = 1;
    for (int q = first; q < end; q++) {
        if (route[q] == ROUTE_TREE || route[q] == ROUTE_SPARSE) continue;
        const long long cells = dm_dense_cells(trees[q]);
        if (cells > room) room = cells;
        if (route[q] == JOINT_POSS) {
            const JointTable* joint = joints[JOINT_POSS].table(q);
            if (joint && joint->cells > scratch) scratch = joint->cells;
        }
    }
    std::unique_ptr<double[]> cells(new (std::nothrow) double[static_cast<std::size_t>(room + scratch)]);
    if (!cells) return -1;
    for (int q = first; q < end; q++) {
        DistTree* tree = trees[q];
        int r = 0;
        if (route[q] == ROUTE_TREE) {
            r = use(q, QueryCounts{tree, nullptr, nullptr});
        } else if (route[q] == ROUTE_SPARSE) {
            SparseCounts counts;
            r = dm_sparse_count(table, packed, tree, spread, &counts);
            const QuerySparse view = counts.view(tree);
            if (r == 0) r = use(q, QueryCounts{nullptr, nullptr, &view});
        } else {
            const JointTable* joint = route[q] >= 0 ? joints[route[q]].table(q) : nullptr;
            double* into = cells.get();
            if (joint)
                dm_joint_cells(joint, tree, into, into + room);
            else
                dm_dense_count(packed, &tree, 1, &into);
            const QueryCells flat = cells_of(tree, cells.get());
            r = use(q, QueryCounts{nullptr, &flat, nullptr});
        }
        if (r < 0) return -1;
    }
    return 0;
}

// Whether the tree is counted sparsely: a tree that dm_sparse_fits accepts,
// whose values can be read (from the table, or from the packed values when
// they hold every level's values).
bool sparse_fits(const TupleTable* table, const CountValues* packed, DistTree* tree)
{
    const int need = highest_index(&tree, 1) + 1;
    if (!table && !(packed && packable(&tree, 1) && need <= packed->width)) return false;
    return dm_sparse_fits(tree, tuple_count(table, packed));
}

} // namespace

int dm_count_each(const TupleTable* table, const CountValues* packed, JointCache* cache, DistTree** trees, int count,
                  int spread, int threads, const CountsFn& use)
{
    if (count <= 0) return 0;
    if (packed && packed->count != tuple_count(table, packed)) packed = nullptr;
    std::unique_ptr<int[]> route(new (std::nothrow) int[static_cast<std::size_t>(count)]);
    std::unique_ptr<DistTree*[]> others(new (std::nothrow) DistTree*[static_cast<std::size_t>(count)]);
    std::unique_ptr<DistTree*[]> of_kind(new (std::nothrow) DistTree*[static_cast<std::size_t>(count)]);
    if (!route || !others || !of_kind) return -1;
    // What the kinds need to know of the values beyond whole weights: kept
    // by the cache, or found for this call (null when memory is exhausted,
    // or not needed: only whole weights are then counted through joint
    // tables).
    bool need = packed && !packed->exact_weights;
    for (int q = 0; q < count && packed && !need; q++) need = trees[q]->type != 0;
    std::unique_ptr<JointScan, decltype(&std::free)> own(need && !cache ? dm_joint_scan(packed) : nullptr, &std::free);
    const JointScan* scan = !need ? nullptr : cache ? dm_joint_cache_scan(cache, packed) : own.get();
    int tree_count = 0;
    for (int q = 0; q < count; q++) {
        // (A tree without a condition level is no query of two attributes:
        // it is counted as a tree.)
        const int kind = trees[q]->cond_count < 1 ? -1 : dm_joint_kind(trees[q], packed, scan, spread);
        route[q] = kind >= 0                                                          ? kind
                   : trees[q]->cond_count >= 1 && dm_dense_fits(trees[q], packed, spread) ? ROUTE_DENSE
                   : sparse_fits(table, packed, trees[q])                              ? ROUTE_SPARSE
                                                                                       : ROUTE_TREE;
        if (route[q] == ROUTE_TREE) others[tree_count++] = trees[q];
    }
    const int asked = threads; // 0: dm_count_batch chooses by the work
    if (threads <= 0) threads = engine_threads();
    // The joint tables of every kind, in trees of the batch's positions
    // (those of another kind or route are passed as empty trees' nulls).
    JointBatch joints[JOINT_KINDS];
    for (int kind = 0; kind < JOINT_KINDS; kind++) {
        bool any = false;
        for (int q = 0; q < count; q++) {
            of_kind[q] = route[q] == kind ? trees[q] : nullptr;
            any = any || of_kind[q];
        }
        if (any && joints[kind].make(packed, scan, cache, kind, of_kind.get(), count, threads) < 0) return -1;
        // A probabilistic tree whose attributes repeat has no joint table:
        // it fits densely.
        for (int q = 0; q < count && any; q++)
            if (route[q] == kind && !joints[kind].table(q)) {
                route[q] = kind != JOINT_POSS ? ROUTE_DENSE : ROUTE_TREE;
                if (route[q] == ROUTE_TREE) others[tree_count++] = trees[q];
            }
    }
    if (tree_count > 0 && dm_count_batch(table, packed, others.get(), tree_count, spread, asked) < 0) return -1;
    // The counts handed on, on threads by the cells to be read.
    long long work = 0;
    for (int q = 0; q < count; q++)
        work += route[q] == ROUTE_TREE     ? 1
                : route[q] == ROUTE_SPARSE ? tuple_count(table, packed)
                                           : dm_dense_cells(trees[q]) + (route[q] == ROUTE_DENSE ? packed->count : 0);
    const long long by_work = 1 + work / EVAL_CELLS_PER_THREAD;
    const int eval_threads = by_work < threads ? static_cast<int>(by_work) : threads;
    const int parts = (count + EVAL_PART - 1) / EVAL_PART;
    const int result = run_parts_result(parts, eval_threads, [&](int p) {
        const int first = p * EVAL_PART, end = first + EVAL_PART < count ? first + EVAL_PART : count;
        return part_counts(table, packed, trees, route.get(), joints, first, end, spread, use);
    });
    if (result < 0) return -1;
    for (JointBatch& batch : joints) batch.keep(cache);
    return 0;
}

int dm_count_figures(const TupleTable* table, const CountValues* packed, JointCache* cache, DistTree** trees,
                     int count, int spread, int threads, const QueryAsk& ask, QueryFigures* figures)
{
    return dm_count_each(table, packed, cache, trees, count, spread, threads, [&](int q, const QueryCounts& c) {
        return c.tree    ? query_figures(c.tree, ask, &figures[q])
               : c.cells ? query_figures_cells(*c.cells, ask, &figures[q])
                         : query_figures_sparse(*c.sparse, ask, &figures[q]);
    });
}

QueryCells dm_query_cells(const DistTree* tree, const double* cells)
{
    const int k = tree->cond_count;
    const long long rows = static_cast<long long>(tree->levels[k - 1].count) * tree->levels[k].count;
    return QueryCells{tree->type, tree->levels[k - 1].count, tree->levels[k].count,
                      rows > 0 ? dm_dense_cells(tree) / rows : 0, cells};
}
