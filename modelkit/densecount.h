// Dense counting of small probabilistic trees: the counts of every cell of a
// tree (every value combination of its levels) summed in a flat array over
// the packed values, in the cell order of the tree's levels, which the
// measures read as the query's cells (QueryCells); no nodes are made.
#pragma once

#include "modelkit/counting.h"
#include "modelkit/disttree.h"

// Largest number of cells (product of the levels' value counts) and of
// levels of a tree that is counted densely.
constexpr long long DENSE_MAX_CELLS = 65536;
constexpr int DENSE_MAX_LEVELS = 32;

// Whether dm_dense_count can count the tree from the packed values: a
// probabilistic tree without nodes, counted without spreading, whose levels
// have 1 to 127 values each and attributes among the packed ones, with at
// most DENSE_MAX_CELLS cells; the packed weights must all be >= 0.
bool dm_dense_fits(const DistTree* tree, const CountValues* packed, int spread);

// The cells of a tree: the product of its levels' value counts.
long long dm_dense_cells(const DistTree* tree);

// Counts the packed tuples into the cells of the trees (each of which must
// fit): cells[q], of dm_dense_cells(trees[q]) entries, receives for every
// value combination of tree q's levels (a mixed-radix number, level 0 the
// most significant digit, the leaf level the least) the sum of the weights
// of the tuples with those values, added from the last tuple to the first
// as dist_add_values without spreading adds them; a tuple with an unknown
// value or one beyond a level's values is not counted.
void dm_dense_count(const CountValues* packed, DistTree* const* trees, int count, double* const* cells);
