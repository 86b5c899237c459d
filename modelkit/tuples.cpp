// Tuples: creation, copying, comparison, hashing, and intersections of
// tuples with unknown values.
#include "modelkit/tuples.h"
#include "modelkit/tuplevalues.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Builds, copies, compares, hashes and intersects tuples, each one heap block with its values
// behind the record. Creation and copying go through one allocator that returns null on failure
// and leaves the tuple outside any table. Values move both ways between a tuple and its attribute
// set: a filled creation takes the set's current instances and record weight, and
// tuple_to_instances writes them back. Loops over values mostly stop at the tuple width, because
// set and tuple may differ in length.
void* (*tuples_malloc_fn)(std::size_t size) = std::malloc;
void* (*tuples_realloc_fn)(void* block, std::size_t size) = std::realloc;

using namespace tuple_values;

namespace {

// Allocates a tuple with room for size values behind the record.
Tuple* tuple_alloc(AttributeSet* set, int size)
{
    // A negative size would become a huge number in the cast to size_t below. The values stay
    // uninitialized here, so the caller must fill them.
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
    // The weights are carried over, but table and index are not: the copy belongs to no table
    // until it is added to one.
    c->weight = t->weight;
    c->second_weight = t->second_weight;
    return c;
}

void tuple_delete(Tuple* t)
{
    if (!t) return;
    // The tuple leaves its table before the block is freed, as the table would otherwise keep a
    // dangling pointer.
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
    // Sizes decide only when all shared values are equal; the shorter tuple then sorts first.
    if (a && b && a->size != b->size) return (a->size < b->size) ? -1 : 1;
    return 0;
}

std::uint64_t tuple_hash(const Tuple* t)
{
    std::uint64_t h = 0;
    int n = tuple_width(t);
    for (int k = 0; k < n; k++) {
        // Mixing in the running hash makes the order of values count: nominal values 3, 5 give 3
        // and then 384, while 5, 3 give 5 and then 652.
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
            // For 6.0, frexp gives m = 0.75 and e = 3, so mant is 536870911. NaN and infinity are
            // handled above because converting them to an integer is undefined.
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
    // Both bits start set, and an unknown value facing a known one clears its own side's bit. With
    // s = (1, ?, 3) and t = (1, 2, ?), out becomes (1, 2, 3) and the result is 0: compatible, but
    // neither contains the other.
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
            // Two different known values rule out an intersection. Positions above k have already
            // been written, so out is not usable after -1.
            return -1;
        }
    }
    return code;
}
