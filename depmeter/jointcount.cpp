// Joint tables. A dense tree's counts depend only on how many tuples of
// each weight take each path through it, and the path of a tuple depends
// only on its values of the tree's attributes (a value beyond a level's
// values stops the path as an unknown one does). So the joint table of the
// attributes holds all a tree needs: per value combination the sum of the
// weights and the highest tuple index (the first tuple counted, as the
// counting runs from the last tuple to the first). With whole weights whose
// sums stay exact, summing by cells instead of tuple by tuple gives the
// same doubles, and trees over the same attributes share one pass.
#include "jointcount.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <map>
#include <new>
#include <thread>
#include <vector>

#include "densecount.h"

namespace {

constexpr double EXACT_LIMIT = 9007199254740992.0; // 2^53

// A set of attributes with their value counts, ascending by index.
using JointKey = std::vector<int>; // index, count, index, count, ...

JointTable* joint_create(const JointKey& key)
{
    JointTable* joint = static_cast<JointTable*>(std::calloc(1, sizeof(JointTable)));
    if (!joint) return nullptr;
    joint->m = static_cast<int>(key.size() / 2);
    joint->cells = 1;
    for (int j = 0; j < joint->m; j++) {
        joint->index[j] = key[2 * j];
        joint->counts[j] = key[2 * j + 1];
        joint->cells *= joint->counts[j] + 1;
    }
    const std::size_t cells = static_cast<std::size_t>(joint->cells);
    joint->weights = static_cast<double*>(std::calloc(cells, sizeof(double)));
    joint->last = static_cast<int*>(std::malloc(cells * sizeof(int)));
    if (!joint->weights || !joint->last) {
        std::free(joint->weights);
        std::free(joint->last);
        std::free(joint);
        return nullptr;
    }
    for (std::size_t c = 0; c < cells; c++) joint->last[c] = -1;
    return joint;
}

void joint_delete(JointTable* joint)
{
    if (!joint) return;
    std::free(joint->weights);
    std::free(joint->last);
    std::free(joint);
}

std::size_t joint_bytes(const JointTable* joint)
{
    return sizeof(JointTable) + static_cast<std::size_t>(joint->cells) * (sizeof(double) + sizeof(int));
}

// Counts all packed tuples into the joint table, the first tuple first (the
// sums are exact in any order, and the last store of a cell's index is its
// highest tuple). The reduced table is sorted, so neighbouring tuples often
// fall into the same cell: LANES copies of the cells, tuple t counted into
// copy t % LANES, keep the additions from waiting on each other; the copies
// are summed at the end. M > 0: the number of attributes, fixed at compile
// time. Returns 0, or -1 when memory is exhausted.
constexpr int LANES = 4;

template <int M>
int count_joint(const CountValues* packed, JointTable* joint)
{
    constexpr int N = M > 0 ? M : JOINT_MAX_ATTS;
    const int m = M > 0 ? M : joint->m;
    const signed char* cols[N];
    unsigned counts[N];
    unsigned strides[N];
    unsigned stride = 1;
    for (int j = m - 1; j >= 0; j--) {
        cols[j] = packed->values + static_cast<std::size_t>(joint->index[j]) * static_cast<std::size_t>(packed->count);
        counts[j] = static_cast<unsigned>(joint->counts[j]);
        strides[j] = stride;
        stride *= static_cast<unsigned>(joint->counts[j]) + 1;
    }
    const std::size_t cells = static_cast<std::size_t>(joint->cells);
    double* weights = static_cast<double*>(std::calloc(cells * LANES, sizeof(double)));
    int* last = static_cast<int*>(std::malloc(cells * LANES * sizeof(int)));
    if (!weights || !last) {
        std::free(weights);
        std::free(last);
        return -1;
    }
    for (std::size_t c = 0; c < cells * LANES; c++) last[c] = -1;
    const double* w = packed->weights;
    const int n = packed->count;
    auto cell = [&](int t) {
        unsigned c = 0;
        for (int j = 0; j < m; j++) {
            const unsigned v = static_cast<unsigned>(static_cast<int>(cols[j][t]));
            c += (v < counts[j] ? v : counts[j]) * strides[j];
        }
        return static_cast<std::size_t>(c) * LANES;
    };
    int t = 0;
    for (; t + LANES <= n; t += LANES) {
        for (int l = 0; l < LANES; l++) {
            const std::size_t c = cell(t + l) + static_cast<std::size_t>(l);
            weights[c] += w[t + l];
            last[c] = t + l;
        }
    }
    for (; t < n; t++) {
        const std::size_t c = cell(t);
        weights[c] += w[t];
        last[c] = t;
    }
    for (std::size_t c = 0; c < cells; c++) {
        double sum = 0;
        int high = -1;
        for (int l = 0; l < LANES; l++) {
            sum += weights[c * LANES + static_cast<std::size_t>(l)];
            if (last[c * LANES + static_cast<std::size_t>(l)] > high) high = last[c * LANES + static_cast<std::size_t>(l)];
        }
        joint->weights[c] = sum;
        joint->last[c] = high;
    }
    std::free(weights);
    std::free(last);
    return 0;
}

int count_joint_any(const CountValues* packed, JointTable* joint)
{
    switch (joint->m) {
    case 1: return count_joint<1>(packed, joint);
    case 2: return count_joint<2>(packed, joint);
    case 3: return count_joint<3>(packed, joint);
    case 4: return count_joint<4>(packed, joint);
    default: return count_joint<0>(packed, joint);
    }
}

// Runs f(0) .. f(items - 1) on up to `threads` threads (the caller's among
// them), each item on one thread, taken in turn by whichever thread is free;
// returns -1 if any f returned -1. A thread that cannot be started leaves
// the items to the others.
template <class F>
int for_each_item(int items, int threads, const F& f)
{
    std::atomic<int> next{0};
    std::atomic<int> result{0};
    auto work = [&]() {
        for (int i; (i = next.fetch_add(1)) < items;)
            if (f(i) < 0) result = -1;
    };
    if (threads > items) threads = items;
    std::vector<std::thread> workers;
    try {
        workers.reserve(threads > 1 ? static_cast<std::size_t>(threads - 1) : 0);
        for (int s = 1; s < threads; s++) workers.emplace_back(work);
    } catch (...) {
        // Fewer threads: the started ones and this one take the items.
    }
    work();
    for (std::thread& w : workers) w.join();
    return result;
}

// The key of a tree's attributes; empty when an attribute repeats, or the
// set is too wide or its joint table too large.
JointKey tree_key(const DistTree* tree)
{
    JointKey key;
    const int levels = tree->cond_count + 1;
    if (levels > JOINT_MAX_ATTS) return key;
    int index[JOINT_MAX_ATTS], counts[JOINT_MAX_ATTS];
    long long cells = 1;
    for (int i = 0; i < levels; i++) {
        int x = tree->levels[i].attribute->index, c = tree->levels[i].count, j = i;
        for (; j > 0 && index[j - 1] > x; j--) index[j] = index[j - 1], counts[j] = counts[j - 1];
        if (j > 0 && index[j - 1] == x) return key;
        index[j] = x;
        counts[j] = c;
        cells *= c + 1;
        if (cells > JOINT_MAX_CELLS) return key;
    }
    for (int i = 0; i < levels; i++) {
        key.push_back(index[i]);
        key.push_back(counts[i]);
    }
    return key;
}

} // namespace

struct JointCache {
    std::map<JointKey, JointTable*> tables;
    std::size_t bytes = 0;
    std::vector<JointKey> planned;
};

int dm_joint_plan(JointCache* cache, Attribute* const* atts, int n)
{
    if (!cache || n < 1 || n > JOINT_MAX_ATTS) return 0;
    if (cache->planned.size() >= JOINT_PLAN_MAX) return 1;
    int index[JOINT_MAX_ATTS], counts[JOINT_MAX_ATTS];
    long long cells = 1, dense = 1;
    for (int i = 0; i < n; i++) {
        const int x = atts[i]->index, c = attribute_value_count(atts[i]);
        if (atts[i]->type != ATT_NOMINAL || c < 1 || c > 127) return 0;
        int j = i;
        for (; j > 0 && index[j - 1] > x; j--) index[j] = index[j - 1], counts[j] = counts[j - 1];
        if (j > 0 && index[j - 1] == x) return 0;
        index[j] = x;
        counts[j] = c;
        cells *= c + 1;
        dense *= c;
        if (cells > JOINT_MAX_CELLS || dense > DENSE_MAX_CELLS) return 0;
    }
    try {
        JointKey key;
        for (int i = 0; i < n; i++) {
            key.push_back(index[i]);
            key.push_back(counts[i]);
        }
        cache->planned.push_back(std::move(key));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}

int dm_joint_prepare(const CountValues* packed, JointCache* cache, int threads)
{
    if (!cache) return 0;
    std::vector<JointKey> planned;
    planned.swap(cache->planned);
    if (!packed || !packed->exact_weights) return 0;
    try {
        std::vector<JointTable*> tables;
        std::size_t bytes = cache->bytes;
        for (const JointKey& key : planned) {
            if (cache->tables.count(key)) continue;
            JointTable* joint = joint_create(key);
            if (!joint) break; // the batches count what is missing
            if (bytes + joint_bytes(joint) > JOINT_CACHE_BYTES) {
                joint_delete(joint);
                break;
            }
            bytes += joint_bytes(joint);
            cache->tables.emplace(key, joint);
            cache->bytes = bytes;
            tables.push_back(joint);
        }
        if (threads <= 0) threads = dm_count_cores();
        int result = for_each_item(static_cast<int>(tables.size()), threads,
                                   [&](int i) { return count_joint_any(packed, tables[static_cast<std::size_t>(i)]); });
        if (result < 0) { // no partly counted table stays
            for (JointTable* joint : tables) {
                for (auto at = cache->tables.begin(); at != cache->tables.end(); ++at)
                    if (at->second == joint) {
                        cache->bytes -= joint_bytes(joint);
                        cache->tables.erase(at);
                        break;
                    }
                joint_delete(joint);
            }
        }
        return result;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

JointCache* dm_joint_cache_create()
{
    return new (std::nothrow) JointCache;
}

void dm_joint_cache_delete(JointCache* cache)
{
    if (!cache) return;
    for (auto& entry : cache->tables) joint_delete(entry.second);
    delete cache;
}

bool dm_joint_weights_exact_scan(const CountValues* packed)
{
    if (!packed || !packed->plain_weights) return false;
    double sum = 0;
    for (int t = 0; t < packed->count; t++) {
        const double w = packed->weights[t];
        if (!(w >= 0) || w > EXACT_LIMIT || w != std::floor(w)) return false;
        sum += w;
        if (sum > EXACT_LIMIT) return false;
    }
    return true;
}

int dm_joint_count(const CountValues* packed, JointCache* cache, DistTree** trees, int count, int threads)
{
    if (count <= 0) return 0;
    try {
        std::map<JointKey, int> groups;    // key -> index in tables
        std::vector<JointTable*> tables;   // per group
        std::vector<char> fresh;           // per group: counted in this call
        std::vector<int> group_of(static_cast<std::size_t>(count), -1);
        std::vector<DistTree*> others;     // trees counted one by one
        int result = 0;
        for (int q = 0; q < count && result == 0; q++) {
            JointKey key = tree_key(trees[q]);
            if (key.empty()) {
                others.push_back(trees[q]);
                continue;
            }
            auto found = groups.find(key);
            if (found != groups.end()) {
                group_of[q] = found->second;
                continue;
            }
            JointTable* joint = nullptr;
            bool made = false;
            if (cache) {
                auto cached = cache->tables.find(key);
                if (cached != cache->tables.end()) joint = cached->second;
            }
            if (!joint) {
                joint = joint_create(key);
                made = true;
                if (!joint) result = -1;
            }
            groups.emplace(std::move(key), static_cast<int>(tables.size()));
            group_of[q] = static_cast<int>(tables.size());
            tables.push_back(joint);
            fresh.push_back(made);
        }
        std::vector<int> to_count;
        for (std::size_t g = 0; g < tables.size(); g++)
            if (fresh[g] && tables[g]) to_count.push_back(static_cast<int>(g));
        if (result == 0)
            result = for_each_item(static_cast<int>(to_count.size()), threads, [&](int i) {
                return count_joint_any(packed, tables[static_cast<std::size_t>(to_count[static_cast<std::size_t>(i)])]);
            });
        if (result == 0)
            result = for_each_item(count, threads, [&](int q) {
                const int g = group_of[static_cast<std::size_t>(q)];
                if (g < 0) return 0;
                return dm_dense_derive(packed, tables[static_cast<std::size_t>(g)], trees[q]);
            });
        if (result == 0 && !others.empty())
            result = dm_dense_count(packed, others.data(), static_cast<int>(others.size()));
        for (std::size_t g = 0; g < tables.size(); g++) {
            if (!fresh[g] || !tables[g]) continue;
            const std::size_t bytes = joint_bytes(tables[g]);
            if (result == 0 && cache && cache->bytes + bytes <= JOINT_CACHE_BYTES) {
                JointKey key(2 * static_cast<std::size_t>(tables[g]->m));
                for (int j = 0; j < tables[g]->m; j++) {
                    key[2 * static_cast<std::size_t>(j)] = tables[g]->index[j];
                    key[2 * static_cast<std::size_t>(j) + 1] = tables[g]->counts[j];
                }
                cache->tables.emplace(std::move(key), tables[g]);
                cache->bytes += bytes;
            } else {
                joint_delete(tables[g]);
            }
        }
        return result;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}
