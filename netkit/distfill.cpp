// Completing distribution trees with a shared distribution.
#include "netkit/distfill.h"

#include <new>
#include <vector>

namespace {

// A new leaf holding probs.
DistNode* new_leaf(DistTree* tree, const double* probs)
{
    const int k = tree->cond_count;
    DistNode* leaf = dist_new_node(tree, k);
    if (!leaf) return nullptr;
    auto* counts = dist_counts(leaf);
    double total = 0;
    for (int v = 0; v < tree->levels[k].count; v++) {
        counts[v] = static_cast<DistCount>(probs[v]);
        // Summed from the stored counts, not from probs, so the total matches them even where the
        // conversion rounds.
        total += counts[v];
    }
    leaf->total = total;
    return leaf;
}

} // namespace

int dist_fill_missing(DistTree* tree, const double* probs)
{
    const int k = tree->cond_count;
    tree->param_count = 0;
    tree->total = -1;
    // Without conditions the root is itself the leaf, and one already there keeps its counts.
    if (k == 0) return (dist_root(tree) || new_leaf(tree, probs)) ? 0 : -1;
    if (!dist_root(tree) && !dist_new_node(tree, 0)) return -1;
    int first = -1; // the first level below a free child slot
    // Running upwards leaves the shallowest hit in first: with k = 3 and free slots at levels 1
    // and 2, first ends as 2.
    for (int i = k - 1; i >= 0; i--) {
        for (DistNode* node = tree->levels[i].nodes; node; node = node->next)
            for (int v = 0; v < tree->levels[i].count; v++)
                if (!dist_children(node)[v]) first = i + 1;
    }
    if (first < 0) return 0;
    std::vector<DistNode*> chain;
    try {
        chain.assign(static_cast<std::size_t>(k) + 1, nullptr);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    // Built from the leaf up, as each node needs its successor; no slot found above is filled
    // until the chain is complete, so a failed allocation leaves them null.
    for (int i = k; i >= first; i--) {
        chain[i] = (i == k) ? new_leaf(tree, probs) : dist_new_node(tree, i);
        if (!chain[i]) return -1;
        for (int v = 0; i < k && v < tree->levels[i].count; v++) dist_children(chain[i])[v] = chain[i + 1];
    }
    // Level i takes chain[i + 1], which keeps every path at k steps; in the example level 1 gets
    // chain[2] and level 2 the leaf chain[3].
    for (int i = first - 1; i < k; i++) {
        for (DistNode* node = tree->levels[i].nodes; node; node = node->next)
            for (int v = 0; v < tree->levels[i].count; v++)
                if (!dist_children(node)[v]) dist_children(node)[v] = chain[i + 1];
    }
    return 0;
}
