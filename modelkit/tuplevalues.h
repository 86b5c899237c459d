// The cells of tuples as the tuple, table and reduction code compare them:
// a value's type, whether it is unknown, equality and order of two values,
// the cell of a value in a key of known values, and a tuple's leaving its
// table.
#pragma once

#include <cstring>
#include <string>

#include "modelkit/tuples.h"

namespace tuple_values {

inline int min_int(int a, int b) { return a < b ? a : b; }

inline int att_type(const AttributeSet* set, int k) { return set->atts[k]->type; }

inline bool is_unknown(int type, AttValue v) { return att_value_is_null(type, v); }

// Whether two known values are equal (reals as numbers).
inline bool same_known(int type, AttValue a, AttValue b)
{
    return type == ATT_REAL ? a.f == b.f : a.i == b.i;
}

// Three-way comparison of two values of one type: a null real is smaller
// than every number; all other values compare as 32-bit signed integers.
inline int compare_values(int type, AttValue a, AttValue b)
{
    if (type == ATT_REAL) {
        bool na = a.f != a.f, nb = b.f != b.f;
        if (na || nb) return (na && nb) ? 0 : (na ? -1 : 1);
        return (a.f < b.f) ? -1 : (a.f > b.f) ? 1 : 0;
    }
    return (a.i < b.i) ? -1 : (a.i > b.i) ? 1 : 0;
}

// The value at position k of t, or the current instance when t is null.
inline AttValue value_at(const Tuple* t, const AttributeSet* set, int k)
{
    return t ? t->values[k] : set->atts[k]->inst;
}

// Appends the cell of a known value to a key of known values (the indexes
// that group tuples by their unknown attributes and hash the known values):
// reals that are equal as numbers (0 and -0) get the same cell.
inline void append_key_cell(std::string* key, int type, AttValue v)
{
    if (type == ATT_REAL && v.f == 0) v.f = 0.0f;
    char bytes[sizeof v];
    std::memcpy(bytes, &v, sizeof v);
    key->append(bytes, sizeof v);
}

// Marks t as held by no table.
inline void detach(Tuple* t)
{
    t->table = nullptr;
    t->index = -1;
}

} // namespace tuple_values
