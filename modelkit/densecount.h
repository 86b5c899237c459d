// Dense counting of small probabilistic trees: the counts of every cell of a
// tree (every value combination of its levels) accumulated in a flat array
// over the packed values, the tree's nodes made afterwards.
#pragma once

#include "modelkit/counting.h"
#include "modelkit/disttree.h"
#include "modelkit/jointcount.h"

// Largest number of cells (product of the levels' value counts) and of
// levels of a tree that is counted densely.
constexpr long long DENSE_MAX_CELLS = 65536;
constexpr int DENSE_MAX_LEVELS = 32;

// Whether dm_dense_count can count the tree from the packed values: a
// probabilistic tree without nodes, counted without spreading, whose levels
// have 1 to 127 values each and attributes among the packed ones, with at
// most DENSE_MAX_CELLS cells; the packed weights must all be >= 0.
bool dm_dense_fits(const DistTree* tree, const CountValues* packed, int spread);

// Counts the packed tuples, from the last to the first, into the trees (each
// of which must fit), and makes their nodes: every tree comes out as
// dist_add_values(tree, values, weight, 0) over the same tuples in the same
// order makes it, bit for bit (the same nodes in the same list order, the
// same counts and totals). Returns 0, or -1 when memory is exhausted (a tree
// may then be partly made).
int dm_dense_count(const CountValues* packed, DistTree** trees, int count);

// Makes a tree that fits (dm_dense_fits) from the joint table of its
// attributes, as dm_dense_count makes it over the packed tuples of the
// table: bit for bit from a JOINT_EXACT table (whose whole weights make
// every sum exact in any order); from a JOINT_FIXED table with the same
// nodes in the same order, each count and total the exact sum of its
// weights rounded once. Returns 0, or -1 when memory is exhausted.
int dm_dense_derive(const CountValues* packed, const JointTable* joint, DistTree* tree);

// Makes a possibilistic tree (dm_joint_kind JOINT_POSS) from the JOINT_POSS
// table of its attributes, bit for bit as dist_add_values over the packed
// tuples from the last to the first makes it (nodes, list order, degrees,
// totals). Returns 0, or -1 when memory is exhausted.
int dm_poss_derive(const CountValues* packed, const JointTable* joint, DistTree* tree);
