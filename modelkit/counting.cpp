// The counting pass of depmeter. The trees of a batch are independent of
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

#include "modelkit/densecount.h"
#include "modelkit/jointcount.h"

#include <cstdlib>
#include <thread>
#include <utility>

#ifdef __linux__
#include <sched.h>
#endif

namespace {

// How many tuples ahead of the counted one the next is fetched into the
// cache when the tuples themselves are read: after the reduction they lie
// scattered in memory.
constexpr int PREFETCH_DISTANCE = 8;
// A thread is worth starting for this many additions (tuples x trees).
constexpr long long ADDITIONS_PER_THREAD = 1 << 18;
constexpr int MAX_THREADS = 64;
constexpr int PACKED_MAX = 127; // largest packed value
constexpr int PACKED_BLOCK = 4096; // tuples counted into a group of trees at a time
constexpr int TREE_GROUP = 4;      // trees counted together
constexpr long long PACK_PER_THREAD = 1 << 16; // tuples worth a packing thread

// The packed value of attribute k of tuple t.
inline int packed_value(const CountValues* packed, int t, int k)
{
    return packed->values[static_cast<std::size_t>(k) * static_cast<std::size_t>(packed->count) + t];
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

// Counts the share's trees that fit densely with dm_dense_count, the others
// one by one (trees are independent, so the order among them is free).
void count_share(Share* share)
{
    if (!share->packed) {
        share->result = count_each(*share);
        return;
    }
    const int n = share->end - share->first;
    DistTree** sorted = static_cast<DistTree**>(std::malloc(static_cast<std::size_t>(n) * sizeof(DistTree*) + 1));
    if (!sorted) {
        share->result = -1;
        return;
    }
    int dense = 0, other = n;
    for (int q = share->end - 1; q >= share->first; q--) {
        DistTree* tree = share->trees[q];
        if (dm_dense_fits(tree, share->packed, share->spread))
            sorted[dense++] = tree;
        else
            sorted[--other] = tree;
    }
    Share rest = *share;
    rest.trees = sorted;
    rest.first = other;
    rest.end = n;
    share->result = dm_dense_count(share->packed, sorted, dense);
    if (share->result == 0 && other < n) share->result = count_each(rest);
    std::free(sorted);
}

// The cores this process may run on (its affinity mask where there is one,
// so that a run confined to some cores starts no more threads than those).
long long usable_cores()
{
#ifdef __linux__
    cpu_set_t mask;
    if (sched_getaffinity(0, sizeof mask, &mask) == 0 && CPU_COUNT(&mask) > 0) return CPU_COUNT(&mask);
#endif
    return std::thread::hardware_concurrency();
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
    // The tuples lie scattered in memory: the ranges of tuples are packed
    // on as many threads as there are cores for PACK_PER_THREAD tuples.
    long long threads = static_cast<long long>(count) / PACK_PER_THREAD;
    if (threads > dm_count_cores()) threads = dm_count_cores();
    if (threads < 1) threads = 1;
    char plain[MAX_THREADS];
    std::thread workers[MAX_THREADS];
    auto range = [&](long long s) {
        return std::pair<std::size_t, std::size_t>(count * static_cast<std::size_t>(s) / static_cast<std::size_t>(threads),
                                                   count * static_cast<std::size_t>(s + 1) / static_cast<std::size_t>(threads));
    };
    for (long long s = 1; s < threads; s++) {
        try {
            workers[s] = std::thread([&, s]() {
                const auto [first, end] = range(s);
                plain[s] = pack_tuples(table, packed, first, end);
            });
        } catch (...) {
            // Not started: packed below on this thread.
        }
    }
    const auto [first, end] = range(0);
    packed->plain_weights = pack_tuples(table, packed, first, end);
    for (long long s = 1; s < threads; s++) {
        if (workers[s].joinable()) {
            workers[s].join();
        } else {
            const auto [from, to] = range(s);
            plain[s] = pack_tuples(table, packed, from, to);
        }
        if (!plain[s]) packed->plain_weights = 0;
    }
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
    if (threads > MAX_THREADS) threads = MAX_THREADS;
    return threads < 1 ? 1 : static_cast<int>(threads);
}

} // namespace

int dm_count_batch(const TupleTable* table, const CountValues* packed, DistTree** trees, int count,
                   int spread, int threads)
{
    if (count <= 0) return 0;
    if (threads <= 0) threads = threads_for(tuple_count(table, packed), count);
    if (threads > count) threads = count;
    if (threads > MAX_THREADS) threads = MAX_THREADS;
    const int need = highest_index(trees, count) + 1;
    if (packed && (need > packed->width || packed->count != tuple_count(table, packed) || !packable(trees, count)))
        packed = nullptr;
    Share shares[MAX_THREADS];
    for (int s = 0; s < threads; s++)
        shares[s] = {table, packed, trees, count * s / threads, count * (s + 1) / threads, spread, need, 0};
    std::thread workers[MAX_THREADS];
    for (int s = 1; s < threads; s++) {
        try {
            workers[s] = std::thread(count_share, &shares[s]);
        } catch (...) {
            // Not started: counted below on this thread.
        }
    }
    count_share(&shares[0]);
    int result = shares[0].result;
    for (int s = 1; s < threads; s++) {
        if (workers[s].joinable())
            workers[s].join();
        else
            count_share(&shares[s]);
        if (shares[s].result < 0) result = -1;
    }
    return result;
}

int dm_count_shared(const TupleTable* table, const CountValues* packed, JointCache* cache, DistTree** trees,
                    int count, int spread, int threads)
{
    if (count <= 0) return 0;
    if (!packed || packed->count != tuple_count(table, packed))
        return dm_count_batch(table, packed, trees, count, spread, threads);
    // The trees by the kind of their joint tables, in batch order within a
    // kind (the order among trees is free: they are independent); the
    // others after them, in reverse.
    DistTree** sorted = static_cast<DistTree**>(std::malloc(static_cast<std::size_t>(count) * sizeof(DistTree*)));
    if (!sorted) return -1;
    // What the kinds need to know of the values beyond whole weights: kept
    // by the cache, or found for this call (null when memory is exhausted,
    // or not needed: only whole weights are then counted through joint
    // tables).
    bool need = !packed->exact_weights;
    for (int q = 0; q < count && !need; q++) need = trees[q]->type != 0;
    JointScan* own = (need && !cache) ? dm_joint_scan(packed) : nullptr;
    const JointScan* scan = !need ? nullptr : cache ? dm_joint_cache_scan(cache, packed) : own;
    int ends[JOINT_KINDS] = {};
    int other = count;
    for (int kind = 0, at = 0; kind < JOINT_KINDS; kind++) {
        for (int q = 0; q < count; q++)
            if (dm_joint_kind(trees[q], packed, scan, spread) == kind) sorted[at++] = trees[q];
        ends[kind] = at;
    }
    for (int q = 0; q < count; q++)
        if (dm_joint_kind(trees[q], packed, scan, spread) < 0) sorted[--other] = trees[q];
    int result = 0;
    for (int kind = 0, begin = 0; kind < JOINT_KINDS && result == 0; begin = ends[kind++])
        result = dm_joint_count(packed, scan, cache, kind, sorted + begin, ends[kind] - begin,
                                threads > 0 ? threads : dm_count_cores());
    if (result == 0 && other < count)
        result = dm_count_batch(table, packed, sorted + other, count - other, spread, threads);
    std::free(own);
    std::free(sorted);
    return result;
}

int dm_count_cores()
{
    const long long cores = usable_cores();
    return cores < 1 ? 1 : cores > MAX_THREADS ? MAX_THREADS : static_cast<int>(cores);
}
