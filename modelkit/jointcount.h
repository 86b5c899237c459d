// Joint tables: the counts of every value combination of a set of
// attributes, counted once over the packed values and shared by every
// tree over the same attributes (in any order of levels): sums of whole
// weights, exact sums of fractional weights, or possibility degrees
// (maxima).
#pragma once

#include <cstddef>
#include <vector>

#include "modelkit/counting.h"
#include "modelkit/disttree.h"

// Largest number of cells (combinations of values and "stop") of a joint table.
constexpr long long JOINT_MAX_CELLS = 1 << 18;
// Largest number of attributes of a joint table.
constexpr int JOINT_MAX_ATTS = 8;
// Joint tables a cache keeps for later batches: at most this many bytes.
constexpr std::size_t JOINT_CACHE_BYTES = std::size_t(256) << 20;

// What the cells of a joint table hold.
enum JointKind {
    JOINT_EXACT, // probabilistic trees, whole weights (exact_weights): weights, double sums
    JOINT_FIXED, // probabilistic trees, other weights (JointScan's fixed_weights): sums, integers
    JOINT_POSS,  // possibilistic trees: weights, the largest weight (0 if none is larger)
    JOINT_KINDS
};

// An exact sum of weights in units of 2^exponent (JointTable's exponent).
using JointFixed = unsigned __int128;

// The counts of the packed tuples by the values of attributes index[0] <
// index[1] < ...: every attribute j has counts[j] values and one more state,
// "stop" (an unknown value or one beyond the level's values); the cells are
// numbered as mixed-radix numbers, the first attribute the most significant.
struct JointTable {
    int kind;                     // JointKind
    int m;                        // attributes
    int index[JOINT_MAX_ATTS];    // their indexes, ascending
    int counts[JOINT_MAX_ATTS];   // their value counts (the levels' counts)
    long long cells;              // product of (counts[j] + 1)
    int exponent;                 // JOINT_FIXED: sums in units of 2^exponent
    double* weights;              // cells (not JOINT_FIXED): sum or largest of the weights of the cell's tuples
    JointFixed* sums;             // cells (JOINT_FIXED): sum of the weights of the cell's tuples
};

void dm_joint_delete(JointTable* joint);

// What the joint tables need to know of the packed values beyond their
// fields, found in one pass over them (dm_joint_scan).
struct JointScan {
    int fixed_weights;   // every weight an integer multiple of 2^fixed_exponent, their total below 2^124 such
                         // units (dm_joint_weights_fixed_scan): JOINT_FIXED tables sum them exactly
    int fixed_exponent;
    int fixed_narrow;    // every weight below 2^63 units
    signed char* maxima; // width: the largest packed value of each attribute (-1: none known)
};

// The scan of the packed values, in one block (released with std::free);
// null when memory is exhausted.
JointScan* dm_joint_scan(const CountValues* packed);

// The kind of joint table that counts the tree, or -1 when none can: a
// tree that dm_dense_fits accepts, probabilistic, counted without
// spreading, whose weights are exact_weights (JOINT_EXACT) or, by the scan,
// fixed_weights (JOINT_FIXED); or, by the scan, a possibilistic tree
// without nodes over 1 to JOINT_MAX_ATTS distinct packed attributes of 1 to
// 127 values each (at most DENSE_MAX_CELLS cells), none holding a packed
// value beyond its level's values (JOINT_POSS; with any weights, spreading
// or not, as a possibilistic tree always spreads). The scan may be null
// (then JOINT_EXACT only). None with fewer than JOINT_MIN_TUPLES packed
// tuples.
int dm_joint_kind(const DistTree* tree, const CountValues* packed, const JointScan* scan, int spread);

// Joint tables pay for their planning from this many packed tuples on;
// below, dm_count_figures counts densely (dm_joint_kind accepts no tree)
// and dm_joint_prepare makes nothing.
constexpr int JOINT_MIN_TUPLES = 8192;

// Joint tables kept across the batches of a run, with the scan of the
// run's packed values.
struct JointCache;

JointCache* dm_joint_cache_create();
void dm_joint_cache_delete(JointCache* cache);

// The steps taken so far to plan the joint tables made through the cache
// (finding each table's source, choosing covers): a bounded number per
// table, whatever the number of attributes and tables.
unsigned long long dm_joint_cache_plan_steps(const JointCache* cache);

// The scan of the packed values, made by the first call (the cache serves
// one set of packed values); null when memory is exhausted.
const JointScan* dm_joint_cache_scan(JointCache* cache, const CountValues* packed);

// Whether the packed weights allow joint tables of whole weights: all of
// them whole numbers >= 0 whose running sum stays at most 2^53, so that
// every sum of some of them is exact in any order (the cells of a joint
// table are then the cells dm_dense_count sums tuple by tuple).
// dm_count_values notes the answer in exact_weights.
bool dm_joint_weights_exact_scan(const CountValues* packed);

// Whether the packed weights can be summed exactly as integers: all of them
// finite and >= 0, multiples of 2^e for an e >= -1022, with a total below
// 2^124 * 2^e; sets *exponent to the largest such e (0 when every weight is
// 0) and *narrow to whether every weight is below 2^63 * 2^e.
// dm_joint_scan notes the answers.
bool dm_joint_weights_fixed_scan(const CountValues* packed, int* exponent, int* narrow);

// The double nearest to the sum (ties to even), times 2^exponent.
double dm_joint_fixed_value(JointFixed sum, int exponent);

// The joint tables of a batch of trees of one kind (dm_joint_kind): the
// trees are grouped by their set of attributes, and the joint table of each
// set is taken from the cache (may be null), derived from a table with one
// attribute more (of this batch or the cache) or counted once, on up to
// `threads` threads. The tables made for the batch are its own until
// keep() hands them to the cache.
class JointBatch {
public:
    JointBatch() = default;
    JointBatch(const JointBatch&) = delete;
    JointBatch& operator=(const JointBatch&) = delete;
    ~JointBatch();
    // trees may hold nulls (no table). Returns 0, or -1 when memory is
    // exhausted.
    int make(const CountValues* packed, const JointScan* scan, JointCache* cache, int kind, DistTree* const* trees,
             int count, int threads);
    // The table of tree q of the batch; null for a tree whose attributes
    // repeat or whose table would have more than JOINT_MAX_CELLS cells.
    const JointTable* table(int q) const { return tables_[static_cast<std::size_t>(q)]; }
    // Hands the tables made for the batch to the cache as far as it has room.
    void keep(JointCache* cache);

private:
    std::vector<const JointTable*> tables_;
    std::vector<JointTable*> made_;
};

// The cells of a tree (dm_dense_cells of them, in the order dm_dense_count
// makes them) from the joint table of its attributes: of a JOINT_EXACT
// table its sums; of a JOINT_FIXED table its exact sums rounded once; of a
// JOINT_POSS table the degrees dist_add gives a possibilistic tree, which
// spreads every tuple over all completions of its unknown values: the
// largest weight of the tuples whose value on every level is the cell's or
// unknown. scratch: room for joint->cells values (JOINT_POSS only).
void dm_joint_cells(const JointTable* joint, const DistTree* tree, double* cells, double* scratch);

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
// next group of sets when it is done). The tables are those of
// probabilistic trees counted without spreading (JOINT_EXACT, or
// JOINT_FIXED; without either kind of weights nothing is made), or with
// `possibilistic` those of possibilistic trees (JOINT_POSS). Returns 0, or
// -1 when memory is exhausted (no table is then kept that was not yet in
// the cache).
int dm_joint_prepare(const CountValues* packed, JointCache* cache, int threads, int possibilistic = 0);
