// Possibility degrees of tuples under a table with unknown values (such as
// the table of its one-point coverages, netkit/coverage.h).
#pragma once

#include "modelkit/tuples.h"

// Average, minimum and maximum of a degree over all completions of a tuple.
struct DegreeSummary {
    double avg;
    double min;
    double max;
};

double table_possibility(const TupleTable* table, const Tuple* t);
void table_poss_summary(const TupleTable* table, const Tuple* t, DegreeSummary* s);
