// Edge comparison of two networks over the same attributes.
#include "netkit/netcompare.h"

#include <cstdlib>

namespace {

// Marks, for node k of a network, its conditions (cond[p] = k + 1) and the
// nodes it is a condition of (child[p] = k + 1: its child list). A mark holds
// its node's number, so the marks of earlier nodes need no clearing, and
// each edge test is one look-up however many conditions a node has.
void mark_edges(const Network* net, int k, int* cond, int* child)
{
    const DistTree* tree = net->nodes[k].tree;
    for (int j = tree ? tree->cond_count - 1 : -1; j >= 0; j--) cond[tree->levels[j].attribute->index] = k + 1;
    const IdList& children = net->nodes[k].children;
    for (int c = 0; c < children.cnt; c++) child[children.ids[c]] = k + 1;
}

void found(EdgeKind kind, int from, int to, EdgeCounts* counts, EdgeVisitor visit, void* data)
{
    switch (kind) {
    case EdgeKind::COMMON: counts->common++; break;
    case EdgeKind::ADDITIONAL: counts->additional++; break;
    case EdgeKind::MISSING: counts->missing++; break;
    case EdgeKind::REVERSED: counts->reversed++; break;
    }
    if (visit) visit(kind, from, to, data);
}

} // namespace

int net_compare(const Network* net, const Network* ref, EdgeCounts* counts, EdgeVisitor visit, void* data)
{
    const std::size_t n = static_cast<std::size_t>(net->att_count > 0 ? net->att_count : 1);
    int* marks = static_cast<int*>(std::calloc(4 * n, sizeof(int)));
    if (!marks) return ERR_NO_MEMORY;
    int* net_cond = marks;
    int* net_child = marks + n;
    int* ref_cond = marks + 2 * n;
    int* ref_child = marks + 3 * n;
    for (int k = 0; k < net->att_count; k++) {
        const int mark = k + 1;
        mark_edges(net, k, net_cond, net_child);
        mark_edges(ref, k, ref_cond, ref_child);
        const DistTree* rtree = ref->nodes[k].tree;
        for (int j = rtree ? rtree->cond_count - 1 : -1; j >= 0; j--) {
            int p = rtree->levels[j].attribute->index;
            if (net_cond[p] == mark) found(EdgeKind::COMMON, p, k, counts, visit, data);
            else if (net_child[p] == mark) found(EdgeKind::REVERSED, k, p, counts, visit, data);
            else found(EdgeKind::MISSING, p, k, counts, visit, data);
        }
        const DistTree* tree = net->nodes[k].tree;
        for (int j = tree ? tree->cond_count - 1 : -1; j >= 0; j--) {
            int p = tree->levels[j].attribute->index;
            if (ref_cond[p] == mark || ref_child[p] == mark) continue;
            found(EdgeKind::ADDITIONAL, p, k, counts, visit, data);
        }
    }
    std::free(marks);
    return 0;
}
