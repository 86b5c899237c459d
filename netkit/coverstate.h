// The working state of the one-point coverages (coverage.cpp) shared by
// the closure under intersection (closure.cpp) and the weights of the
// coverages (coverweights.cpp).
#pragma once

#include <cstdint>

#include "netkit/coverage.h"

namespace coverage_detail {

// Working state of table_coverages: the list of tuples with unknown values
// (the initial ones first), a hash index over the table, a scratch tuple.
struct Coverage {
    TupleTable* table;
    int initial;      // count of the table before the call
    Tuple** list;     // tuples with unknown values
    int len, room;
    int unknown_initial; // the first entries of list: initial tuples
    int* heads;       // bucket heads (table positions, -1 ends), then one link per position
    int* links;
    int buckets;      // equal to the table's capacity when the index was built
    Tuple* scratch;   // every intersection is formed here
};

inline bool index_contains(const Coverage* cv, const Tuple* t)
{
    int b = static_cast<int>(tuple_hash(t) % static_cast<std::uint64_t>(cv->buckets));
    for (int pos = cv->heads[b]; pos >= 0; pos = cv->links[pos])
        if (tuple_compare(cv->table->tuples[pos], t) == 0) return true;
    return false;
}

// Appends a copy of the scratch tuple to the table, the index and, if it
// has unknown values, the list.
int append_intersection(Coverage* cv);

// Closes the list under intersection: every pair with a proper common part
// that is not yet in the table adds that part. 0, -1 (memory) or -2 (the
// limit passed); may throw std::bad_alloc.
int coverage_closure(Coverage* cv, double limit, const CoverageProgress* progress, int threads);

// Gives every tuple the sum of the weights of the initial tuples with
// unknown values that contain it.
void coverage_weights(Coverage* cv, int threads);

} // namespace coverage_detail
