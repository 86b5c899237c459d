// Generated queries: every pair of nominal attributes, then every pair
// under each set of one, two, ... further attributes (in lexicographic
// order), their number, their trees, and the joint tables they will need,
// counted ahead on all cores.
#pragma once

#include "modelkit/attset.h"
#include "modelkit/counting.h"
#include "modelkit/disttree.h"

struct JointCache;

// The query enumerator: the next independence query over n attributes with
// at most max_conditions conditions. k is the result of the previous call
// (-1 for the first); combo holds a, b and the k condition indexes in
// increasing order (room for n entries) and is updated in place. Returns the
// number of conditions of the next query, or -1 when there is none.
int next_query(int n, int k, int max_conditions, int* combo);

// The number of generated queries over n attributes with up to
// max_conditions conditions (exact below 2^53, infinite where it overflows).
double generated_query_count(int n, int max_conditions);

// The tree of the query (a, b, s1, ..., sk) of combo over the attributes
// `atts`: attribute a with the conditions s1, ..., sk, b (mode 0
// probabilistic, else possibilistic); null when memory is exhausted.
DistTree* make_query_tree(Attribute* const* atts, const int* combo, int k, int mode);

// Counts the joint tables of the generated queries' attribute sets ahead,
// on all cores at once, into the cache (as far as the tables of densely
// counted trees serve: not for probabilistic queries that spread the
// weights of unknown values). combo: room for n entries. Returns 0, or -1
// when memory is exhausted.
int plan_query_joints(const CountValues* packed, JointCache* cache, Attribute* const* atts, int n,
                      int max_conditions, int mode, int spread, int* combo);
