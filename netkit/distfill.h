// Completing a distribution tree: one distribution for every combination
// of condition values that has none.
#pragma once

#include <type_traits>

#include "modelkit/disttree.h"

// The type of a tree's counts.
using DistCount = std::remove_pointer_t<decltype(dist_counts(nullptr))>;

// Gives every combination of the tree's condition values without a leaf
// the distribution probs (one count per value of the tree's attribute),
// shared: a chain of nodes, one per level from the first one below a free
// child slot, each of whose children is the next, ends in one leaf, and
// every free child slot points into it, so the combinations are not
// enumerated and the shared leaf counts once among the parameters. Returns
// 0, or -1 when memory is exhausted. The tree's totals are left to be
// recomputed (dist_total).
int dist_fill_missing(DistTree* tree, const double* probs);
