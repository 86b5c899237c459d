// The counting pass of depmeter: every tuple of the reduced table counted
// into every distribution tree of a batch of queries.
#pragma once

#include "modelkit/disttree.h"
#include "modelkit/tuples.h"

// The values of a reduced table packed for the counting passes: one byte
// per value (clamped to -1 .. 127) and the weights, in table order, so that
// a pass reads memory in sequence instead of following tuple pointers.
struct CountValues {
    int count;            // tuples
    int width;            // values per tuple (the set's attribute count)
    signed char* values;  // width x count, attribute by attribute
    double* weights;      // count
    int plain_weights;    // every weight is >= 0 (none negative, none NaN)
    int exact_weights;    // every weight a whole number, all sums exact (joint tables may be used)
};

// Packs the table's values; null when memory is exhausted (the passes then
// read the tuples themselves, with the same results). Released with
// std::free.
CountValues* dm_count_values(const TupleTable* table);

// Counts the tuples of the table, from the last to the first, into the
// trees of the batch, each tuple into the trees from the last to the first,
// with dist_add(tree, weight, spread) semantics (dist_add_values on the
// tuple's values, so no instance is changed). packed, if given, must hold
// the table's values; it is used for batches whose levels have at most 127
// values each; with it, small probabilistic trees counted without spreading
// are counted densely (dm_dense_count), with the same result. A tree receives its tuples in this order however the work is
// shared, so its counts do not depend on it.
//
// threads: the number of threads to share the trees among (each tree is
// counted on one thread, which passes over all tuples); 0 chooses by the
// cores the process may use and the amount of work; 1 counts on the calling
// thread alone. A thread that cannot be started leaves its trees to the
// caller. Returns 0, or -1 when memory is exhausted (the trees may then be
// partly counted). The table may be null when packed holds all its values
// and every level of the trees has at most 127 values.
int dm_count_batch(const TupleTable* table, const CountValues* packed, DistTree** trees, int count,
                   int spread, int threads);

// dm_count_batch with joint tables: the trees that dm_joint_kind accepts
// are counted through the joint tables of their attribute sets (each set
// counted once per call, or once per run through the cache, which may be
// null), the other trees as dm_count_batch counts them. The trees come out
// as dm_count_batch makes them, bit for bit, but for probabilistic trees
// under weights that are not exact (fractional ones, JOINT_FIXED): their
// counts and totals are the exact sums of the weights, rounded once, where
// the pass rounds every addition; the nodes and their order are the same.
// These sums do not depend on the order of the tuples, the threads or the
// joint tables they are derived from.
int dm_count_shared(const TupleTable* table, const CountValues* packed, struct JointCache* cache,
                    DistTree** trees, int count, int spread, int threads);

// The cores this process may run on (its CPU affinity), 1 to 64.
int dm_count_cores();

