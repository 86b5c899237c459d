// Sparse counting of query trees whose nodes would hold far more entries
// than the data has tuples (attributes of many values): only the cells that
// occur are counted, kept in cell order, and the measures read them as the
// query's sparse counts (QuerySparse), so that memory follows the data, not
// the product of the domains.
#pragma once

#include <vector>

#include "modelkit/counting.h"
#include "modelkit/disttree.h"
#include "modelkit/measures.h"

// A tree is counted sparsely when its levels could hold more than
// SPARSE_MIN_ENTRIES entries (children and counts) and more than
// SPARSE_FACTOR times as many as the table has tuples.
constexpr long long SPARSE_MIN_ENTRIES = 1 << 16;
constexpr long long SPARSE_FACTOR = 64;

// Whether the tree (a query tree without nodes, every level with at least
// one value) is counted sparsely over `tuples` tuples.
bool dm_sparse_fits(const DistTree* tree, long long tuples);

// The sparse counts of a query, owning their arrays.
struct SparseCounts {
    std::vector<long long> first_row;
    std::vector<int> row_b;
    std::vector<long long> row_start;
    std::vector<int> cell_a;
    std::vector<double> cell_v;
    QuerySparse view(const DistTree* tree) const;
};

// Counts the tuples of the table (or, with a null table, the packed values,
// when every level has at most 127 values) into sparse counts of the tree,
// as dist_add(tree, weight, spread) counts them into its leaves from the
// last tuple to the first: every cell the same sum (or, possibilistic, the
// same maximum) of the same weights in the same order. Returns 0, or -1
// when memory is exhausted.
int dm_sparse_count(const TupleTable* table, const CountValues* packed, const DistTree* tree, int spread,
                    SparseCounts* counts);
