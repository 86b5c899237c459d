// Conditional distribution trees (sparse trees of frequency, probability or
// possibility distributions) and the statements that describe them.
#pragma once

#include "modelkit/attset.h"
#include "modelkit/scanner.h"

constexpr int DIST_POSS = 0x0001;
constexpr int DIST_INDEP = 0x0002;
constexpr int DIST_ANYTYPE = 0x8000;

// The largest count of a probabilistic distribution read from a file (the
// largest single-precision number), and the largest Laplace correction: a
// block of such counts, even with the correction added to each, sums to a
// finite total, so every count keeps a share of it.
constexpr double DIST_MAX_COUNT = 3.4028234663852886e38;

// A node is allocated zero-filled with room for its level's count of entries
// behind the record: child pointers (inner nodes) or counts (leaves).
struct DistNode {
    DistNode* next; // next node of the same level's list
    int defined;    // content given explicitly by a distribution statement
    int paths;      // scratch of dist_param_count
    double total;   // leaves only: sum (or maximum) of the counts
};
inline DistNode** dist_children(DistNode* node) { return reinterpret_cast<DistNode**>(node + 1); }
inline double* dist_counts(DistNode* node) { return reinterpret_cast<double*>(node + 1); }

struct DistLevel {
    int count;            // number of values of the level's attribute
    Attribute* attribute;
    DistNode* nodes;      // list of all nodes of this level (owns them)
    DistNode* path_node;  // node of this level on the current path, or null
    int value;            // value on the current path; negative on the leaf level
    int ref_value;        // scratch of reference reading
    void* pool;           // allocator of the level's nodes (private to disttree)
};

struct DistTree {
    Attribute* attribute; // the distributed attribute
    int type;             // 0 probabilistic, 1 possibilistic
    int cond_count;       // number of condition levels k
    int capacity;         // number of condition levels the level array can hold
    DistLevel* levels;    // capacity + 1 entries; level k is the leaf level
    long long param_count; // cached number of free parameters; 0: recompute
    int depth;            // length of the current path
    DistNode* cursor;     // node at level depth on the current path, or null
    double ref_total;     // possibilistic: total the degrees refer to; negative: not given
    double total;         // sum or maximum of all counts; negative: recompute
    double laplace;       // Laplace correction
};

DistTree* dist_create(Attribute* att, int flags);
void dist_delete(DistTree* tree, int delete_attributes);
int dist_add_cond(DistTree* tree, int position, Attribute* att);
int dist_add(DistTree* tree, double weight, int spread);
// dist_add with the value of every level's attribute taken from
// values[attribute index] instead of its current instance (values holds one
// cell per attribute of the set, as a tuple does). It reads no instance, so
// trees that share attributes can be counted from one tuple on several
// threads at once, each tree on one thread. An attribute in no set (index
// -1) reads as unknown.
int dist_add_values(DistTree* tree, const AttValue* values, double weight, int spread);
// A new zero-filled node of the level, put at the head of the level's list
// as dist_add puts the nodes it creates; null when memory is exhausted. For
// counting entries that build a tree's nodes themselves, in the order
// dist_add would create them; the caller links and fills the node.
DistNode* dist_new_node(DistTree* tree, int level);
double dist_total(DistTree* tree);
double dist_eval(DistTree* tree);
// dist_eval with the value of every level's attribute taken from
// values[attribute index] instead of its current instance (an attribute in
// no set reads as unknown). It changes nothing, so a tree may be evaluated
// on several threads at once, but its totals must be known: dist_total
// called after the last change of its counts.
double dist_eval_values(const DistTree* tree, const AttValue* values);
long long dist_param_count(DistTree* tree); // saturated at the largest 64-bit integer
void dist_push(DistTree* tree, int value);
void dist_pop(DistTree* tree);
int dist_make_path(DistTree* tree);
int dist_link(DistTree* tree, int value);
// dist_set: -1 also when the cursor is not a leaf; a value outside the
// leaf's values only makes the path.
int dist_set(DistTree* tree, int value, double count);
inline DistNode* dist_root(const DistTree* tree) { return tree->levels[0].nodes; }

// --- statement descriptions ---
// Result codes of statements: STM_* (errcodes.h).

// Reads one independence statement (flags with DIST_INDEP) or distribution
// statement into a new tree; null after an error (reported through the
// Scanner). Statements may name nominal attributes only: an integer or real
// attribute is reported as STM_INVALID_ATTRIBUTE. Nested blocks are read
// without recursion, so the nesting depth is limited by memory only.
// `defined` flags, by index in the set, the attributes that already have a
// distribution (one entry per attribute of the set): a distribution
// statement for one of them is STM_DUPLICATE_ATTRIBUTE. Null: none has.
DistTree* dist_parse(AttributeSet* set, Scanner* scn, int flags, const unsigned char* defined = nullptr);
int parse_indep(AttributeSet* set, Scanner* scn, int flags, DistTree** tree);
int parse_dist(AttributeSet* set, Scanner* scn, int flags, const unsigned char* defined, DistTree** tree);
int parse_conds(AttributeSet* set, Scanner* scn, DistTree** tree);
int parse_block(DistTree* tree, Scanner* scn);
int parse_values(DistTree* tree, Scanner* scn);
int parse_ref(DistTree* tree, Scanner* scn, int value);
