// One-point coverages of a table with unknown values: the table extended by
// the intersections of its tuples, with weights summed over the tuples that
// contain each one (the possibility degrees of tuples under such a table are
// netkit/possibility.h).
#pragma once

#include "modelkit/errcodes.h"
#include "modelkit/tuples.h"

int table_coverages(TupleTable* table, int normalise);
// table_coverages that gives up once the closure has taken limit steps (a
// pair of tuples examined or a word of 64 pairs skipped at once is a step,
// an appended intersection 1000 steps): COVERAGE_LIMIT, the table as it
// was; -1 when memory is exhausted (the table as it was too). The closure
// of n tuples can have 3^n members. With progress, a closure that passes
// progress->from steps is reported then and each time its steps double.
// threads: the threads that search the pairs and sum the weights (0: one
// per usable core once the table is large enough); the table, its order,
// the steps and the reports are the same for any number.
struct CoverageProgress {
    double from = 0;
    void (*report)(double steps, int tuples, void* context) = nullptr; // tuples: the closure so far
    void* context = nullptr;
};
constexpr int COVERAGE_LIMIT = -1001; // a local result (errcodes.h): the caller reports ERR_WORK_LIMIT
static_assert(err_local_code(COVERAGE_LIMIT), "COVERAGE_LIMIT must not be taken for an error code");
int table_coverages_limited(TupleTable* table, int normalise, double limit,
                            const CoverageProgress* progress = nullptr, int threads = 0);
