// Joint tables: the counts of every value combination of a set of
// attributes, counted once over the packed values and shared by every
// dense tree over the same attributes (in any order of levels).
#pragma once

#include <cstddef>

#include "counting.h"
#include "disttree.h"

// Largest number of cells (combinations of values and "stop") of a joint table.
constexpr long long JOINT_MAX_CELLS = 1 << 18;
// Largest number of attributes of a joint table.
constexpr int JOINT_MAX_ATTS = 8;
// Joint tables a cache keeps for later batches: at most this many bytes.
constexpr std::size_t JOINT_CACHE_BYTES = std::size_t(256) << 20;

// The counts of the packed tuples by the values of attributes index[0] <
// index[1] < ...: every attribute j has counts[j] values and one more state,
// "stop" (an unknown value or one beyond the level's values); the cells are
// numbered as mixed-radix numbers, the first attribute the most significant.
struct JointTable {
    int m;                        // attributes
    int index[JOINT_MAX_ATTS];    // their indexes, ascending
    int counts[JOINT_MAX_ATTS];   // their value counts (the levels' counts)
    long long cells;              // product of (counts[j] + 1)
    double* weights;              // cells: sum of the weights of the cell's tuples
    int* last;                    // cells: highest tuple index in the cell, -1: none
};

// Joint tables kept across the batches of a run.
struct JointCache;

JointCache* dm_joint_cache_create();
void dm_joint_cache_delete(JointCache* cache);

// Whether the packed weights allow joint tables: all of them whole numbers
// >= 0 whose running sum stays at most 2^53, so that every sum of some of
// them is exact in any order and a tree derived from a joint table equals
// the tree counted tuple by tuple.
// dm_count_values notes the answer in exact_weights.
bool dm_joint_weights_exact_scan(const CountValues* packed);

// Counts the dense trees (each must pass dm_dense_fits) through joint
// tables: the trees are grouped by their set of attributes, the joint table
// of each set is taken from the cache (may be null), derived from a table
// with one attribute more (of this call or the cache) or counted once, on
// up to `threads` threads, and every tree is made from it. Trees whose
// attributes repeat or whose joint table would be too large are counted by
// dm_dense_count. The trees come out as dm_dense_count makes them. Returns
// 0, or -1 when memory is exhausted.
int dm_joint_count(const CountValues* packed, JointCache* cache, DistTree** trees, int count, int threads);

// Notes a set of nominal attributes (in any order; n at most
// JOINT_MAX_ATTS) whose joint table later batches will need; sets that
// cannot have one are passed over. Returns 0, 1 when JOINT_PLAN_MAX sets are
// noted (no more are taken), or -1 when memory is exhausted.
constexpr std::size_t JOINT_PLAN_MAX = 1 << 16;
int dm_joint_plan(JointCache* cache, Attribute* const* atts, int n);

// Makes the joint tables of the noted sets that are not yet in the cache,
// in the order they were noted and as far as the cache has room, and
// forgets the notes: the sets that are part of a noted set with one
// attribute more are derived from its table, the others are counted over
// the tuples, all in one pool of up to `threads` threads (each takes the
// next group of sets when it is done). Without exact weights
// (exact_weights) nothing is made. Returns 0, or -1 when memory is
// exhausted (no table is then kept that was not yet in the cache).
int dm_joint_prepare(const CountValues* packed, JointCache* cache, int threads);
