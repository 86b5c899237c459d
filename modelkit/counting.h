// The counting engine: the queries of a batch counted over a reduced table
// and their figures made (measure, weight, test): through joint tables or
// dense tables where they serve (the measures read their flat cells), else
// tuple by tuple into the query trees.
#pragma once

#include <functional>

#include "modelkit/disttree.h"
#include "modelkit/figures.h"
#include "modelkit/tuples.h"

// The values of a reduced table packed for the counting passes: one byte
// per value (clamped to -1 .. 127) and the weights, in table order, so that
// a pass reads memory in sequence instead of following tuple pointers.
// The values lie in one block, or in a column of their own per attribute
// (columns, when given: arrays a caller holds elsewhere, read in place).
struct CountValues {
    int count;            // tuples
    int width;            // values per tuple (the set's attribute count)
    signed char* values;  // width x count, attribute by attribute (unused when columns is given)
    double* weights;      // count
    int plain_weights;    // every weight is >= 0 (none negative, none NaN)
    int exact_weights;    // every weight a whole number, all sums exact (joint tables may be used)
    const signed char* const* columns = nullptr; // null, or width columns of count values each
};

// The packed values of attribute k, one per tuple.
inline const signed char* count_column(const CountValues* packed, int k)
{
    return packed->columns ? packed->columns[k]
                           : packed->values + static_cast<std::size_t>(k) * static_cast<std::size_t>(packed->count);
}

// Packs the table's values; null when memory is exhausted (the passes then
// read the tuples themselves, with the same results). Released with
// std::free.
CountValues* dm_count_values(const TupleTable* table);

// Counts the tuples of the table, from the last to the first, into the
// trees of the batch, each tuple into the trees from the last to the first,
// with dist_add(tree, weight, spread) semantics (dist_add_values on the
// tuple's values, so no instance is changed). packed, if given, must hold
// the table's values; it is read instead of the tuples for batches whose
// levels have at most 127 values each, with the same result. A tree
// receives its tuples in this order however the work is shared, so its
// counts do not depend on it.
//
// threads: the number of threads to share the trees among (each tree is
// counted on one thread, which passes over all tuples); 0 chooses by the
// cores the process may use and the amount of work; 1 counts on the calling
// thread alone. Returns 0, or -1 when memory is exhausted (the trees may
// then be partly counted). The table may be null when packed holds all its
// values and every level of the trees has at most 127 values.
int dm_count_batch(const TupleTable* table, const CountValues* packed, DistTree** trees, int count,
                   int spread, int threads);

// The flat cells of a tree (dm_dense_cells of them, in the tree's cell
// order) as the measures read them.
QueryCells dm_query_cells(const DistTree* tree, const double* cells);

// Counts the queries of a batch and makes their figures (figures[q] those
// of trees[q], as query_figures makes them from the tree dm_count_batch
// counts): the trees that dm_joint_kind accepts through the joint tables
// of their attribute sets (each set counted once per call, or once per run
// through the cache, which may be null), the other trees that
// dm_dense_fits accepts densely, the measures reading the cells of both;
// the rest counted by dm_count_batch. The figures are those of the counted
// trees to the last bit, but for probabilistic queries under weights that
// are not exact (fractional ones, JOINT_FIXED): their counts are the exact
// sums of the weights, rounded once, where the tuple-by-tuple pass rounds
// every addition. They do not depend on the order of the tuples, the
// threads or the joint tables they are derived from. Trees passed to the
// joint or dense tables are left without nodes. threads as dm_count_batch.
// Returns 0, or -1 when memory is exhausted.
int dm_count_figures(const TupleTable* table, const CountValues* packed, struct JointCache* cache, DistTree** trees,
                     int count, int spread, int threads, const QueryAsk& ask, QueryFigures* figures);

// The counts of one query of a batch in the form the engine made them:
// exactly one of the counted tree, its flat cells or its sparse counts.
struct QueryCounts {
    DistTree* tree;
    const QueryCells* cells;
    const QuerySparse* sparse;
};
// What is done with the counts of query q: 0, or -1 (memory exhausted).
using CountsFn = std::function<int(int q, const QueryCounts& counts)>;

// Counts the queries of a batch as dm_count_figures does and hands the
// counts of each to use, once per query, on the threads that read them
// (use must be safe to call for different queries at once); the counts live
// for the call only. dm_count_figures is this with the figures made of the
// counts. Returns 0, or -1 when memory is exhausted or use returned -1.
int dm_count_each(const TupleTable* table, const CountValues* packed, struct JointCache* cache, DistTree** trees,
                  int count, int spread, int threads, const CountsFn& use);
