// Reduction of a tuple table to its distinct tuples: a sort by packed keys
// of the leading attributes (on several threads for large tables of unit
// weights), or by tuple_compare where keys do not apply.
#include "modelkit/tuples.h"
#include "modelkit/recordcode.h"
#include "modelkit/threads.h"
#include "modelkit/sorting.h"
#include "modelkit/tuplevalues.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

using namespace tuple_values;

namespace {

int compare_tuple_ptrs(const void* a, const void* b, void*)
{
    return tuple_compare(static_cast<const Tuple*>(a), static_cast<const Tuple*>(b));
}

// A tuple with the values of its leading attributes packed into one number,
// their record code (modelkit/recordcode.h): each value as its distance
// from the smallest value of its attribute in the table, the first
// attribute in the highest bits. The numbers then compare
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
    RecordField* fields; // per packed attribute: its field in the key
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
    plan->fields = static_cast<RecordField*>(std::malloc(static_cast<std::size_t>(prefix) * sizeof(RecordField)));
    if (!plan->low || !high || !plan->fields) {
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
    for (int k = 0; k < prefix; k++) {
        plan->fields[k] = RecordField{};
        plan->fields[k].bits = record_field_bits(plan->low[k], high[k]);
    }
    int words = 0;
    const int packed = record_place_fields(plan->fields, prefix, 64, 1, &words);
    std::free(high);
    plan->packed = packed;
    plan->unit_weights = unit;
    return true;
}

std::uint64_t tuple_key(const KeyPlan& plan, const Tuple* t)
{
    std::uint64_t key = 0;
    for (int k = 0; k < plan.packed; k++)
        key |= record_field_code(plan.fields[k], static_cast<std::uint64_t>(t->values[k].i - plan.low[k]));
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

// One piece of the partition by leading key bits: [begin, end) of the keyed
// array after the partition; after the merge its first `kept` entries are
// the piece's distinct tuples, and `dups` holds the tuples merged into them.
struct PartitionPiece {
    int begin, end, kept;
    Tuple** dups;
    int dup_count, dup_cap;
    bool failed;
};

void merge_part(KeyedTuple* keyed, PartitionPiece* part)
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
    for (int k = 0; k < plan.packed; k++) used += plan.fields[k].bits;
    const int bits = used < PARTITION_BITS ? used : PARTITION_BITS;
    const int shift = bits ? 64 - bits : 0; // the key's leading bits
    const int parts = 1 << bits;
    std::vector<PartitionPiece> part(static_cast<std::size_t>(parts), PartitionPiece{0, 0, 0, nullptr, 0, 0, false});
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
        PartitionPiece& home = part[static_cast<std::size_t>(p)];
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
        PartitionPiece* pt = &part[static_cast<std::size_t>(p)];
        std::sort(keyed + pt->begin, keyed + pt->end,
                  [](const KeyedTuple& x, const KeyedTuple& y) { return x.key < y.key; });
        merge_part(keyed, pt);
    });
    bool failed = false;
    for (const PartitionPiece& pt : part) failed = failed || pt.failed;
    if (failed) {
        // Nothing deleted yet: give the merged weights back and keep the table.
        for (const PartitionPiece& pt : part) {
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
        const PartitionPiece& pt = part[static_cast<std::size_t>(p)];
        for (int j = 0; j < pt.kept; j++) {
            Tuple* t = keyed[pt.begin + j].tuple;
            int pos = offset[static_cast<std::size_t>(p)] + j;
            table->tuples[pos] = t;
            t->index = pos;
        }
    });
    table->count = offset[static_cast<std::size_t>(parts)];
    for (PartitionPiece& pt : part) {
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
        std::free(plan.fields);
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
            std::free(plan.fields);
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
    std::free(plan.fields);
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

