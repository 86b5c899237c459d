// Networks: node index lists, creation and deletion, the evaluation order
// with condition-loop detection, the condition and parameter counts and the
// Laplace correction.
#include "network.h"

#include <climits>
#include <cstddef>
#include <cstdlib>

// Capacity after growing a full list of capacity cap: by 32 while the list
// is small, by half of itself beyond that (0, 32, 64, 96, 144, 216, ...).
static int idlist_grown(int cap)
{
    int step = (cap <= 32) ? 32 : cap / 2;
    if (cap > INT_MAX - step) return -1;
    return cap + step;
}

int idlist_append(IdList* list, int id)
{
    if (list->cnt >= list->cap) {
        int cap = idlist_grown(list->cap);
        if (cap < 0) return -1;
        void* p = std::realloc(list->ids, static_cast<std::size_t>(cap) * sizeof(int));
        if (!p) return -1;
        list->ids = static_cast<int*>(p);
        list->cap = cap;
    }
    list->ids[list->cnt++] = id;
    return 0;
}

// Number of entries of order (and of stack): room for the "not computed"
// mark even in a network without nodes.
static std::size_t order_size(int att_count)
{
    return static_cast<std::size_t>(att_count > 0 ? att_count : 1);
}

Network* net_create(AttributeSet* set, unsigned flags)
{
    int n = attset_count(set);
    std::size_t size = sizeof(Network) + static_cast<std::size_t>(n) * sizeof(NetNode);
    Network* net = static_cast<Network*>(std::calloc(1, size));
    if (!net) return nullptr;
    std::size_t entries = order_size(n);
    net->order = static_cast<int*>(std::malloc(2 * entries * sizeof(int)));
    if (!net->order) {
        std::free(net);
        return nullptr;
    }
    net->stack = net->order + entries;
    net->order[0] = -1;
    net->attset = set;
    net->type = static_cast<int>(flags & NET_POSS);
    net->att_count = n;
    net->total = -1;
    net->nodes = reinterpret_cast<NetNode*>(net + 1);
    for (int i = 0; i < n; i++) net->nodes[i].att = attset_att(set, i);
    return net;
}

void net_delete(Network* net)
{
    if (!net) return;
    for (int i = 0; i < net->att_count; i++) {
        NetNode* node = &net->nodes[i];
        if (node->tree) dist_delete(node->tree, 0);
        std::free(node->children.ids);
    }
    std::free(net->order);
    std::free(net);
}

// Whether every condition of the node's tree is placed in the order.
static bool conds_placed(const Network* net, const DistTree* tree)
{
    for (int j = tree->cond_count - 1; j >= 0; j--) {
        if (net->nodes[tree->levels[j].attribute->index].pos < 0) return false;
    }
    return true;
}

int net_sort(Network* net)
{
    int n = net->att_count;
    int k = 0;
    for (int i = 0; i < n; i++) {
        NetNode* node = &net->nodes[i];
        if (!node->tree || node->tree->cond_count <= 0) {
            net->order[k] = i;
            node->pos = k++;
        } else {
            node->pos = -1;
        }
    }
    while (k < n) {
        int k0 = k;
        for (int l = 0; l < n; l++) {
            NetNode* node = &net->nodes[l];
            if (node->pos >= 0 || !conds_placed(net, node->tree)) continue;
            net->order[k] = l;
            node->pos = k++;
        }
        if (k == k0) {
            net->order[0] = -1;
            return -1;
        }
    }
    return 0;
}

// Sum of two counts, saturated at the largest int (a tree's parameter count
// saturates there already).
static int saturated_sum(int a, int b)
{
    return (a > INT_MAX - b) ? INT_MAX : a + b;
}

int net_cond_count(const Network* net)
{
    int sum = 0;
    for (int i = 0; i < net->att_count; i++) {
        if (net->nodes[i].tree) sum = saturated_sum(sum, net->nodes[i].tree->cond_count);
    }
    return sum;
}

int net_param_count(Network* net)
{
    int sum = 0;
    for (int i = 0; i < net->att_count; i++) {
        if (net->nodes[i].tree) sum = saturated_sum(sum, dist_param_count(net->nodes[i].tree));
    }
    return sum;
}

float net_set_laplace(Network* net, float laplace)
{
    for (int i = 0; i < net->att_count; i++) {
        if (net->nodes[i].tree) net->nodes[i].tree->laplace = laplace;
    }
    net->laplace = laplace;
    return laplace;
}
