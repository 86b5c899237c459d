// The counting pass of depmeter. The trees of a batch are independent of
// each other, and dist_add_values reads the tuple's values instead of the
// attributes' instances, so the trees can be shared among threads: every
// thread passes over all tuples in the same order (the last first) and
// counts them into its own trees (the last first). Each tree thus receives
// exactly the additions, in exactly the order, of a pass on one thread, and
// its counts, nodes and node lists come out the same.
#include "counting.h"

#include <cstdlib>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

namespace {

// How many tuples ahead of the counted one the next is fetched into the
// cache: after the reduction the tuples lie scattered in memory.
constexpr int PREFETCH_DISTANCE = 8;
// A thread is worth starting for this many additions (tuples x trees).
constexpr long long ADDITIONS_PER_THREAD = 1 << 18;
constexpr int MAX_THREADS = 64;

// One thread's share of a batch: the trees first .. end-1.
struct Share {
    const TupleTable* table;
    DistTree** trees;
    int first;
    int end;
    int spread;
    int need;   // values a tuple must have: 1 + the highest attribute index of the trees
    int result; // 0, or -1 after a memory failure
};

int highest_index(DistTree* const* trees, int count)
{
    int high = -1;
    for (int q = 0; q < count; q++) {
        const DistTree* tree = trees[q];
        for (int i = 0; i <= tree->cond_count; i++)
            if (tree->levels[i].attribute->index > high) high = tree->levels[i].attribute->index;
    }
    return high;
}

// The tuple's values if it has a value for every attribute of the trees;
// otherwise (a tuple made before its set grew) its values padded with
// unknown values in *scratch, which is allocated on first use. Null when
// memory is exhausted.
const AttValue* full_values(const Tuple* t, int need, AttValue** scratch)
{
    if (t->size >= need) return t->values;
    if (!*scratch) {
        *scratch = static_cast<AttValue*>(std::malloc(static_cast<std::size_t>(need) * sizeof(AttValue)));
        if (!*scratch) return nullptr;
    }
    for (int k = 0; k < need; k++) {
        if (k < t->size) (*scratch)[k] = t->values[k];
        else (*scratch)[k].n = NULL_NOMINAL;
    }
    return *scratch;
}

int count_tuples(const Share& share, AttValue** scratch)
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
        const AttValue* values = full_values(tuple, share.need, scratch);
        if (!values) return -1;
        for (int q = share.end - 1; q >= share.first; q--)
            if (dist_add_values(share.trees[q], values, tuple->weight, share.spread) < 0) return -1;
    }
    return 0;
}

void count_share(Share* share)
{
    AttValue* scratch = nullptr;
    share->result = count_tuples(*share, &scratch);
    std::free(scratch);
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

} // namespace

int dm_count_threads(const TupleTable* table, int count)
{
    long long threads = usable_cores();
    long long by_work = static_cast<long long>(table_count(table)) * count / ADDITIONS_PER_THREAD;
    if (threads > by_work) threads = by_work;
    if (threads > count) threads = count;
    if (threads > MAX_THREADS) threads = MAX_THREADS;
    return threads < 1 ? 1 : static_cast<int>(threads);
}

int dm_count_batch(const TupleTable* table, DistTree** trees, int count, int spread, int threads)
{
    if (count <= 0) return 0;
    if (threads <= 0) threads = dm_count_threads(table, count);
    if (threads > count) threads = count;
    if (threads > MAX_THREADS) threads = MAX_THREADS;
    const int need = highest_index(trees, count) + 1;
    Share shares[MAX_THREADS];
    for (int s = 0; s < threads; s++)
        shares[s] = {table, trees, count * s / threads, count * (s + 1) / threads, spread, need, 0};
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
