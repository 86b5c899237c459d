// Comparing the structure of a network with a reference network over the
// same attributes: every edge classified as common, additional (only in the
// network), missing (only in the reference) or reversed (in opposite
// directions), as netscore -c counts them.
#pragma once

#include "netkit/network.h"

enum class EdgeKind { COMMON, ADDITIONAL, MISSING, REVERSED };

struct EdgeCounts {
    int common = 0;
    int additional = 0;
    int missing = 0;
    int reversed = 0;
};

// Called for every edge found: from and to are node indices, in the
// direction of the evaluated network (of the reference for a missing edge).
using EdgeVisitor = void (*)(EdgeKind kind, int from, int to, void* data);

// Classifies the edges of net against ref (both over the same attribute
// set): over the nodes k in index order, first the conditions p of k in the
// reference from the last to the first (common when p is also a condition
// of k in net, reversed when k is a condition of p in net, else missing),
// then those in net (additional unless the reference has the edge in either
// direction). Returns the counts, or ERR_NO_MEMORY (counts untouched).
int net_compare(const Network* net, const Network* ref, EdgeCounts* counts, EdgeVisitor visit = nullptr,
                void* data = nullptr);
