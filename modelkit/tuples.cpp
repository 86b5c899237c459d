// Tuples and tuple tables: creation, comparison, hashing, the growable tuple
// array, reduction to distinct tuples, reading a table file, pointer sorting,
// and the one-point coverages and possibility degrees of a table.
#include "modelkit/tuples.h"
#include "modelkit/capacity.h"
#include "modelkit/threads.h"
#include "modelkit/sorting.h"
#include "netkit/tuplewords.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

void* (*tuples_malloc_fn)(std::size_t size) = std::malloc;
void* (*tuples_realloc_fn)(void* block, std::size_t size) = std::realloc;

namespace {

constexpr GrowthRule TUPLE_GROWTH = growth_by(256); // tuple arrays and the coverage list
constexpr int READ_HEADER_BITS = READ_HEADER | READ_DEFAULT_HEADER;

int min_int(int a, int b) { return a < b ? a : b; }

int att_type(const AttributeSet* set, int k) { return set->atts[k]->type; }

bool is_unknown(int type, AttValue v) { return att_value_is_null(type, v); }

// Whether two known values are equal (reals as numbers).
bool same_known(int type, AttValue a, AttValue b)
{
    return type == ATT_REAL ? a.f == b.f : a.i == b.i;
}

// Three-way comparison of two values of one type: a null real is smaller
// than every number; all other values compare as 32-bit signed integers.
int compare_values(int type, AttValue a, AttValue b)
{
    if (type == ATT_REAL) {
        bool na = a.f != a.f, nb = b.f != b.f;
        if (na || nb) return (na && nb) ? 0 : (na ? -1 : 1);
        return (a.f < b.f) ? -1 : (a.f > b.f) ? 1 : 0;
    }
    return (a.i < b.i) ? -1 : (a.i > b.i) ? 1 : 0;
}

// The value at position k of t, or the current instance when t is null.
AttValue value_at(const Tuple* t, const AttributeSet* set, int k)
{
    return t ? t->values[k] : set->atts[k]->inst;
}

// Allocates a tuple with room for size values behind the record.
Tuple* tuple_alloc(AttributeSet* set, int size)
{
    if (size < 0) size = 0;
    std::size_t bytes = sizeof(Tuple) + static_cast<std::size_t>(size) * sizeof(AttValue);
    Tuple* t = static_cast<Tuple*>(tuples_malloc_fn(bytes));
    if (!t) return nullptr;
    t->set = set;
    t->table = nullptr;
    t->index = -1;
    t->weight = 1.0;
    t->second_weight = 1.0;
    t->size = size;
    return t;
}

AttValue null_value(int type)
{
    AttValue v;
    if (type == ATT_REAL) v.f = NULL_REAL;
    else v.i = (type == ATT_INTEGER) ? NULL_INTEGER : NULL_NOMINAL;
    return v;
}

void append_tuple(TupleTable* table, Tuple* t)
{
    table->tuples[table->count] = t;
    t->table = table;
    t->index = table->count++;
    table->total_weight += t->weight;
}

void detach(Tuple* t)
{
    t->table = nullptr;
    t->index = -1;
}

int compare_tuple_ptrs(const void* a, const void* b, void*)
{
    return tuple_compare(static_cast<const Tuple*>(a), static_cast<const Tuple*>(b));
}

} // namespace

// ---------------------------------------------------------------- tuples

Tuple* tuple_create(AttributeSet* set, int fill)
{
    Tuple* t = tuple_alloc(set, set->count);
    if (!t) return nullptr;
    if (fill) {
        for (int k = 0; k < t->size; k++) t->values[k] = set->atts[k]->inst;
        t->weight = t->second_weight = set->record_weight;
    } else {
        for (int k = 0; k < t->size; k++) t->values[k] = null_value(att_type(set, k));
    }
    return t;
}

Tuple* tuple_copy(const Tuple* t)
{
    Tuple* c = tuple_alloc(t->set, t->size);
    if (!c) return nullptr;
    if (t->size > 0)
        std::memcpy(c->values, t->values, static_cast<std::size_t>(t->size) * sizeof(AttValue));
    c->weight = t->weight;
    c->second_weight = t->second_weight;
    return c;
}

void tuple_delete(Tuple* t)
{
    if (!t) return;
    if (t->table) table_remove(t->table, t->index);
    std::free(t);
}

int tuple_compare(const Tuple* a, const Tuple* b)
{
    if (!a && !b) return 0;
    const AttributeSet* set = a ? a->set : b->set;
    int n = a ? tuple_width(a) : tuple_width(b);
    if (a && b) n = min_int(n, tuple_width(b));
    for (int k = 0; k < n; k++) {
        AttValue va = value_at(a, set, k), vb = value_at(b, set, k);
        if (va.i == vb.i) continue; // identical cells are equal for every type
        int c = compare_values(att_type(set, k), va, vb);
        if (c != 0) return c;
    }
    if (a && b && a->size != b->size) return (a->size < b->size) ? -1 : 1;
    return 0;
}

std::uint64_t tuple_hash(const Tuple* t)
{
    std::uint64_t h = 0;
    int n = tuple_width(t);
    for (int k = 0; k < n; k++) {
        std::uint64_t g = (h ^ (h << 6)) * 2;
        AttValue v = t->values[k];
        std::uint64_t term;
        if (att_type(t->set, k) != ATT_REAL) {
            term = g ^ static_cast<std::uint64_t>(static_cast<std::int64_t>(v.i));
        } else if (v.f != v.f) {
            term = g ^ (std::uint64_t(1) << 63);
        } else if (std::isinf(v.f)) { // outside the range of read values; kept well defined
            term = g ^ static_cast<std::uint64_t>(v.f > 0 ? INT64_MAX : INT64_MIN);
        } else {
            int e = 0;
            double m = std::frexp(static_cast<double>(v.f), &e);
            std::int64_t mant = static_cast<std::int64_t>((m - 0.5) * 2147483647.0);
            term = g ^ static_cast<std::uint64_t>(static_cast<std::int64_t>(e))
                     ^ static_cast<std::uint64_t>(mant);
        }
        h ^= term;
    }
    return h;
}

void tuple_to_instances(const Tuple* t)
{
    AttributeSet* set = t->set;
    int n = tuple_width(t);
    for (int k = 0; k < n; k++) set->atts[k]->inst = t->values[k];
    set->record_weight = t->weight;
}

// ---------------------------------------------------------------- tables

TupleTable* table_create(const char* name, AttributeSet* set, TupleDeleteFn delete_fn)
{
    if (!name) name = "";
    std::size_t len = std::strlen(name);
    TupleTable* table = static_cast<TupleTable*>(tuples_malloc_fn(sizeof(TupleTable) + len + 1));
    if (!table) return nullptr;
    table->name = reinterpret_cast<char*>(table + 1);
    std::memcpy(table->name, name, len + 1);
    table->set = set;
    table->tuples = nullptr;
    table->count = 0;
    table->capacity = 0;
    table->total_weight = 0.0;
    table->delete_fn = delete_fn;
    return table;
}

void table_delete(TupleTable* table)
{
    if (!table) return;
    table_remove(table, -1);
    std::free(table);
}

int table_resize(TupleTable* table, int request)
{
    if (request < 0) return 0;
    const int cap = table->capacity;
    const int target = (request > 0) ? grown_capacity(cap, request, TUPLE_GROWTH)
                                     : shrunk_capacity(cap, table->count, TUPLE_GROWTH);
    if (target == cap) return 0;
    if (target < 0) return -1;
    void* p = tuples_realloc_fn(table->tuples, static_cast<std::size_t>(target) * sizeof(Tuple*));
    if (!p) return -1;
    table->tuples = static_cast<Tuple**>(p);
    table->capacity = target;
    return 1;
}

int table_add(TupleTable* table, Tuple* t)
{
    if (table->count == INT_MAX) return -1;
    if (!t) {
        if (table_resize(table, table->count + 1) < 0) return -1;
        t = tuple_create(table->set, 1);
        if (!t) return -1;
    } else if (t->table == table) {
        // Taking it out leaves room for one more: the shrink rule keeps
        // at least count + 1 entries.
        table_remove(table, t->index);
        if (table_resize(table, table->count + 1) < 0) return -1;
    } else {
        // Grow first, so that a failure leaves the tuple where it was.
        if (table_resize(table, table->count + 1) < 0) return -1;
        if (t->table) table_remove(t->table, t->index);
    }
    append_tuple(table, t);
    return 0;
}

Tuple* table_remove(TupleTable* table, int index)
{
    if (index < 0) {
        for (int i = table->count - 1; i >= 0; i--) {
            // The tuples lie scattered in memory: each is asked for well
            // before its turn.
            if (i >= 16) __builtin_prefetch(table->tuples[i - 16], 1);
            Tuple* t = table->tuples[i];
            detach(t);
            table->count = i;
            if (table->delete_fn) table->delete_fn(t);
        }
        std::free(table->tuples);
        table->tuples = nullptr;
        table->count = table->capacity = 0;
        table->total_weight = 0.0;
        return nullptr;
    }
    if (index >= table->count) return nullptr;
    Tuple* t = table->tuples[index];
    for (int i = index + 1; i < table->count; i++) {
        table->tuples[i - 1] = table->tuples[i];
        table->tuples[i - 1]->index = i - 1;
    }
    table->count--;
    detach(t);
    table->total_weight -= t->weight;
    table_resize(table, 0); // a failed shrink keeps the larger array
    return t;
}

// A tuple that cannot be added: the set's record state tells it, so that
// attset_error_message gives "not enough memory" for the failed read.
static int add_failed(AttributeSet* set)
{
    set->error_code = ERR_NO_MEMORY;
    return ERR_NO_MEMORY;
}

int table_read(TupleTable* table, TableReader* reader, int mode, int first, int count)
{
    AttributeSet* set = table->set;
    int r = attset_read_record(set, reader, mode, first, count);
    if (r < 0) return r;
    if (r == 1) return 0;
    if ((mode & READ_HEADER_BITS) != READ_HEADER && table_add(table, nullptr) < 0)
        return add_failed(set);
    if (mode & READ_FIRST_ONLY) return 0;
    return table_read_data(table, reader, mode & ~(READ_HEADER | READ_DEFAULT_HEADER | READ_FIRST_ONLY), first, count);
}

int table_read_data(TupleTable* table, TableReader* reader, int mode, int first, int count)
{
    AttributeSet* set = table->set;
    for (;;) {
        int r = attset_read_record(set, reader, mode, first, count);
        if (r < 0) return r;
        if (r == 1) return 0;
        if (table_add(table, nullptr) < 0) return add_failed(set);
    }
}

// ---------------------------------------------------------------- sorting

namespace {

void reverse_ptrs(void** a, int n)
{
    for (int i = 0, j = n - 1; i < j; i++, j--) std::swap(a[i], a[j]);
}

} // namespace

void sort_pointers(void** array, int n, int direction, PtrCompareFn compare, void* data)
{
    if (!array || n < 2) return;
    sort_elements(array, n, [compare, data](const void* a, const void* b) { return compare(a, b, data); });
    if (direction < 0) reverse_ptrs(array, n);
}

// ---------------------------------------------------------------- reduction

namespace {

// A tuple with the values of its leading attributes packed into one number:
// each value as its distance from the smallest value of its attribute in the
// table, the first attribute in the highest bits. The numbers then compare
// as the tuples do on these attributes, so a sort by key (and, past the
// packed attributes, by the remaining values) gives the signs of
// tuple_compare at a fraction of its cost.
struct KeyedTuple {
    std::uint64_t key;
    Tuple* tuple;
};

// Which leading attributes a key holds and how.
struct KeyPlan {
    int width;           // values of every tuple (the set's count)
    int packed;          // attributes 0 .. packed-1 are in the key
    std::int64_t* low;   // per packed attribute: smallest value in the table
    int* bits;           // per packed attribute: bits of its distances
    bool unit_weights;   // every tuple has the weight 1 and the second weight 1
};

// tuple_compare of two tuples of `width` values from attribute `from` on.
int compare_from(const Tuple* a, const Tuple* b, int from, int width)
{
    const AttributeSet* set = a->set;
    for (int k = from; k < width; k++) {
        AttValue va = a->values[k], vb = b->values[k];
        if (va.i == vb.i) continue;
        int c = compare_values(att_type(set, k), va, vb);
        if (c != 0) return c;
    }
    return 0;
}

// Keys apply when every tuple has a value for every attribute of the table's
// set and the first attribute is not real; the packed attributes are the
// longest prefix without a real attribute whose distances fit into 64 bits.
bool plan_keys(const TupleTable* table, KeyPlan* plan)
{
    const AttributeSet* set = table->set;
    int width = set->count, prefix = 0;
    while (prefix < width && att_type(set, prefix) != ATT_REAL) prefix++;
    if (prefix == 0) return false;
    plan->width = width;
    plan->low = static_cast<std::int64_t*>(std::malloc(static_cast<std::size_t>(prefix) * sizeof(std::int64_t)));
    std::int64_t* high = static_cast<std::int64_t*>(std::malloc(static_cast<std::size_t>(prefix) * sizeof(std::int64_t)));
    plan->bits = static_cast<int*>(std::malloc(static_cast<std::size_t>(prefix) * sizeof(int)));
    if (!plan->low || !high || !plan->bits) {
        std::free(high);
        return false;
    }
    // One pass over the tuples: their shape, the ranges, the weights.
    for (int k = 0; k < prefix; k++) {
        plan->low[k] = INT32_MAX;
        high[k] = INT32_MIN;
    }
    bool unit = true;
    for (int i = 0; i < table->count; i++) {
        const Tuple* t = table->tuples[i];
        if (t->set != set || t->size != width) {
            std::free(high);
            return false;
        }
        unit = unit && t->weight == 1.0 && t->second_weight == 1.0;
        const AttValue* v = t->values;
        for (int k = 0; k < prefix; k++) {
            if (v[k].i < plan->low[k]) plan->low[k] = v[k].i;
            if (v[k].i > high[k]) high[k] = v[k].i;
        }
    }
    int used = 0, packed = 0;
    for (; packed < prefix; packed++) {
        int bits = std::bit_width(static_cast<std::uint64_t>(high[packed] - plan->low[packed]));
        if (used + bits > 64) break;
        plan->bits[packed] = bits;
        used += bits;
    }
    std::free(high);
    plan->packed = packed;
    plan->unit_weights = unit;
    return true;
}

std::uint64_t tuple_key(const KeyPlan& plan, const Tuple* t)
{
    std::uint64_t key = 0;
    for (int k = 0; k < plan.packed; k++)
        key = (key << plan.bits[k]) | static_cast<std::uint64_t>(t->values[k].i - plan.low[k]);
    return key;
}

// Keeps the first tuple of every run of equal tuples at the next position of
// the table, adds the weights of the others to it in run order and hands
// them to the delete function. at(i) is the tuple at sorted position i,
// same(i, j) tells whether the tuples at sorted positions i and j are equal.
template <class At, class Same>
void merge_runs(TupleTable* table, const At& at, const Same& same)
{
    Tuple* kept = at(0);
    int kept_at = 0, last = 0;
    table->tuples[0] = kept;
    kept->index = 0;
    for (int i = 1; i < table->count; i++) {
        Tuple* t = at(i);
        if (same(kept_at, i)) {
            kept->weight += t->weight;
            detach(t);
            if (table->delete_fn) table->delete_fn(t);
        } else {
            kept = t;
            kept_at = i;
            table->tuples[++last] = t;
            t->index = last;
        }
    }
    table->count = last + 1;
}

// --- reduction of large tables of unit weights on several threads ---
//
// When the keys hold every attribute and every tuple has the weight 1 (and
// the second weight 1), tuples with equal keys are equal bit for bit and
// interchangeable: the reduced table does not depend on the order in which
// a sort leaves them. Such tables are sorted by a partition on the leading
// key bits, the parts sorted and merged on all usable cores.

constexpr int PARALLEL_REDUCE_MIN = 65536; // tuples
constexpr int PARTITION_BITS = 11;

bool interchangeable(const TupleTable* table, const KeyPlan& plan)
{
    return plan.packed == plan.width && plan.unit_weights && table->count >= PARALLEL_REDUCE_MIN;
}

// One part: [begin, end) of the keyed array after the partition; after the
// merge its first `kept` entries are the part's distinct tuples, and `dups`
// holds the tuples merged into them.
struct Part {
    int begin, end, kept;
    Tuple** dups;
    int dup_count, dup_cap;
    bool failed;
};

void merge_part(KeyedTuple* keyed, Part* part)
{
    int kept = 0;
    for (int i = part->begin; i < part->end; i++) {
        if (kept > 0 && keyed[part->begin + kept - 1].key == keyed[i].key) {
            keyed[part->begin + kept - 1].tuple->weight += 1.0;
            if (part->dup_count == part->dup_cap) {
                int cap = part->dup_cap ? 2 * part->dup_cap : 64;
                void* p = std::realloc(part->dups, static_cast<std::size_t>(cap) * sizeof(Tuple*));
                if (!p) {
                    part->failed = true;
                    return;
                }
                part->dups = static_cast<Tuple**>(p);
                part->dup_cap = cap;
            }
            part->dups[part->dup_count++] = keyed[i].tuple;
        } else {
            keyed[part->begin + kept++] = keyed[i];
        }
    }
    part->kept = kept;
}

// Sorts keyed (each tuple's key computed on the way) and merges the runs of
// equal keys; false (with the table unchanged) when memory runs out.
bool reduce_interchangeable(TupleTable* table, const KeyPlan& plan, KeyedTuple* keyed, int threads)
{
    const int n = table->count;
    int used = 0;
    for (int k = 0; k < plan.packed; k++) used += plan.bits[k];
    const int bits = used < PARTITION_BITS ? used : PARTITION_BITS;
    const int shift = used - bits;
    const int parts = 1 << bits;
    std::vector<Part> part(static_cast<std::size_t>(parts), Part{0, 0, 0, nullptr, 0, 0, false});
    const int slices = threads * 4;
    std::vector<int> counts;
    try {
        counts.assign(static_cast<std::size_t>(slices) * static_cast<std::size_t>(parts), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Keys and their partition counts by slices of the table.
    run_parts(slices, threads, [&](int s) {
        int from = static_cast<int>(static_cast<long long>(n) * s / slices);
        int to = static_cast<int>(static_cast<long long>(n) * (s + 1) / slices);
        int* c = &counts[static_cast<std::size_t>(s) * static_cast<std::size_t>(parts)];
        for (int i = from; i < to; i++) {
            keyed[i] = {tuple_key(plan, table->tuples[i]), table->tuples[i]};
            c[keyed[i].key >> shift]++;
        }
    });
    // Partition in place (cycles of swaps into the parts' slots).
    std::vector<int> fill(static_cast<std::size_t>(parts));
    int at = 0;
    for (int p = 0; p < parts; p++) {
        part[static_cast<std::size_t>(p)].begin = at;
        for (int s = 0; s < slices; s++) at += counts[static_cast<std::size_t>(s) * static_cast<std::size_t>(parts) + static_cast<std::size_t>(p)];
        part[static_cast<std::size_t>(p)].end = at;
        fill[static_cast<std::size_t>(p)] = part[static_cast<std::size_t>(p)].begin;
    }
    for (int p = 0; p < parts; p++) {
        Part& home = part[static_cast<std::size_t>(p)];
        for (int& i = fill[static_cast<std::size_t>(p)]; i < home.end;) {
            int q = static_cast<int>(keyed[i].key >> shift);
            if (q == p) {
                i++;
                continue;
            }
            std::swap(keyed[i], keyed[fill[static_cast<std::size_t>(q)]++]);
        }
    }
    run_parts(parts, threads, [&](int p) {
        Part* pt = &part[static_cast<std::size_t>(p)];
        std::sort(keyed + pt->begin, keyed + pt->end,
                  [](const KeyedTuple& x, const KeyedTuple& y) { return x.key < y.key; });
        merge_part(keyed, pt);
    });
    bool failed = false;
    for (const Part& pt : part) failed = failed || pt.failed;
    if (failed) {
        // Nothing deleted yet: give the merged weights back and keep the table.
        for (const Part& pt : part) {
            for (int d = 0; d < pt.dup_count; d++) pt.dups[d]->weight = 1.0;
            std::free(pt.dups);
        }
        for (int i = 0; i < n; i++) table->tuples[i]->weight = 1.0;
        return false;
    }
    // The distinct tuples in key order, then the merged ones handed over.
    std::vector<int> offset(static_cast<std::size_t>(parts) + 1, 0);
    for (int p = 0; p < parts; p++) offset[static_cast<std::size_t>(p) + 1] = offset[static_cast<std::size_t>(p)] + part[static_cast<std::size_t>(p)].kept;
    run_parts(parts, threads, [&](int p) {
        const Part& pt = part[static_cast<std::size_t>(p)];
        for (int j = 0; j < pt.kept; j++) {
            Tuple* t = keyed[pt.begin + j].tuple;
            int pos = offset[static_cast<std::size_t>(p)] + j;
            table->tuples[pos] = t;
            t->index = pos;
        }
    });
    table->count = offset[static_cast<std::size_t>(parts)];
    for (Part& pt : part) {
        for (int d = 0; d < pt.dup_count; d++) {
            detach(pt.dups[d]);
            if (table->delete_fn) table->delete_fn(pt.dups[d]);
        }
        std::free(pt.dups);
    }
    return true;
}

// Sorts and merges by keys; false (with nothing changed) when keys do not
// apply or their memory cannot be had.
bool reduce_by_keys(TupleTable* table)
{
    KeyPlan plan{0, 0, nullptr, nullptr, false};
    KeyedTuple* keyed = nullptr;
    bool planned = plan_keys(table, &plan);
    if (planned)
        keyed = static_cast<KeyedTuple*>(std::malloc(static_cast<std::size_t>(table->count) * sizeof(KeyedTuple)));
    if (!keyed) {
        std::free(plan.low);
        std::free(plan.bits);
        return false;
    }
    int threads = usable_cores();
    if (threads > 1 && interchangeable(table, plan)) {
        bool done = false;
        try {
            done = reduce_interchangeable(table, plan, keyed, threads);
        } catch (const std::bad_alloc&) {
        }
        if (done) {
            std::free(keyed);
            std::free(plan.low);
            std::free(plan.bits);
            return true;
        }
    }
    for (int i = 0; i < table->count; i++) keyed[i] = {tuple_key(plan, table->tuples[i]), table->tuples[i]};
    const int packed = plan.packed, width = plan.width;
    auto compare = [packed, width](const KeyedTuple& x, const KeyedTuple& y) {
        if (x.key != y.key) return (x.key < y.key) ? -1 : 1;
        return (packed == width) ? 0 : compare_from(x.tuple, y.tuple, packed, width);
    };
    sort_elements(keyed, table->count, compare);
    // The merge visits the tuples in sorted order, scattered in memory.
    const int count = table->count;
    merge_runs(table, [keyed, count](int i) {
                   if (i + 8 < count) __builtin_prefetch(keyed[i + 8].tuple);
                   return keyed[i].tuple;
               },
               [keyed, &compare](int i, int j) { return compare(keyed[i], keyed[j]) == 0; });
    std::free(keyed);
    std::free(plan.low);
    std::free(plan.bits);
    return true;
}

} // namespace

int table_reduce(TupleTable* table)
{
    if (table->count < 2) return table->count;
    if (!reduce_by_keys(table)) {
        Tuple** tuples = table->tuples;
        sort_pointers(reinterpret_cast<void**>(tuples), table->count, 1, compare_tuple_ptrs, nullptr);
        merge_runs(table, [tuples](int i) { return tuples[i]; },
                   [tuples](int i, int j) { return tuple_compare(tuples[i], tuples[j]) == 0; });
    }
    table_resize(table, 0);
    return table->count;
}

// ------------------------------------------- intersections of tuples

int tuple_unknowns(const Tuple* t)
{
    int n = tuple_width(t), unknown = 0;
    for (int k = 0; k < n; k++)
        if (is_unknown(att_type(t->set, k), t->values[k])) unknown++;
    return unknown;
}

int tuple_intersect(Tuple* out, const Tuple* s, const Tuple* t)
{
    int n = min_int(min_int(tuple_width(s), tuple_width(t)), out->size);
    int code = 3; // 1: s is contained in t, 2: t is contained in s
    for (int k = n - 1; k >= 0; k--) {
        int type = att_type(s->set, k);
        AttValue a = s->values[k], b = t->values[k];
        bool ua = is_unknown(type, a), ub = is_unknown(type, b);
        if (ua && ub) {
            out->values[k] = a;
        } else if (ua) {
            out->values[k] = b;
            code &= ~1;
        } else if (ub) {
            out->values[k] = a;
            code &= ~2;
        } else if (same_known(type, a, b)) {
            out->values[k] = a;
        } else {
            return -1;
        }
    }
    return code;
}
