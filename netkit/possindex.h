// An index of a tuple table by the known values of its tuples, for the
// possibility degrees of points: the tuples are grouped by the attributes
// where their values are unknown, and each group is hashed by its known
// values, so the largest weight of the tuples compatible with a point takes
// one look-up per group instead of a pass over the table. The answers are
// those of table_possibility and table_poss_summary (declared in
// netkit/possibility.h).
#pragma once

#include <string>
#include <vector>

#include "modelkit/tuples.h"
#include "netkit/possibility.h"

struct PossIndex;

// Indexes the table with its tuples' current weights; null when memory is
// exhausted. The table must not change while the index is used. threads:
// those that make the index (0: one per usable core for a large table); the
// index is the same for any number.
PossIndex* possindex_create(const TupleTable* table, int threads = 0);
void possindex_delete(PossIndex* index);

// table_poss_summary of the indexed table, with the same results and the
// same instances left behind.
void possindex_summary(const PossIndex* index, const Tuple* t, DegreeSummary* s);

// The scratch of possindex_summary_values: one per thread.
struct PossQuery {
    std::vector<AttValue> values;
    std::string key;
};
// possindex_summary with the completions kept in scratch instead of the
// instances, which it only reads (for attributes beyond t's width): several
// threads may ask one index at once, each with its own scratch. 0, or -1
// when memory is exhausted.
int possindex_summary_values(const PossIndex* index, const Tuple* t, DegreeSummary* s, PossQuery* scratch);
