// Networks: node index lists, creation and deletion, the evaluation order
// with condition-loop detection, the condition and parameter counts and the
// Laplace correction.
#include "netkit/network.h"
#include "modelkit/capacity.h"

#include <climits>
#include <cstddef>
#include <cstdlib>

static constexpr GrowthRule IDLIST_GROWTH = growth_by(32);

int idlist_append(IdList* list, int id)
{
    if (list->cnt >= list->cap) {
        int cap = grown_capacity(list->cap, static_cast<long long>(list->cnt) + 1, IDLIST_GROWTH);
        if (cap < 0) return -1;
        void* p = std::realloc(list->ids, static_cast<std::size_t>(cap) * sizeof(int));
        if (!p) return -1;
        list->ids = static_cast<int*>(p);
        list->cap = cap;
    }
    list->ids[list->cnt++] = id;
    return 0;
}

int net_link_children(Network* net)
{
    for (int k = net->att_count - 1; k >= 0; k--) {
        const DistTree* tree = net->nodes[k].tree;
        if (!tree) continue;
        for (int j = tree->cond_count - 1; j >= 0; j--) {
            int c = tree->levels[j].attribute->index;
            if (idlist_append(&net->nodes[c].children, k) < 0) return ERR_NO_MEMORY;
        }
    }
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

// The evaluation order is the order of repeated sweeps over the nodes in
// index order, each placing every node whose conditions are all placed (a
// node placed earlier in the same sweep counts): the unconditioned nodes
// first (sweep 0), then sweep by sweep. Repeating the sweeps costs one sweep
// per link of the longest chain of conditions, quadratic in a long chain;
// instead the sweep of every node is computed directly,
//   sweep(l) = max(1, max over conditions c of sweep(c) + (c > l ? 1 : 0)),
// since a condition of higher index is placed after l is examined in its
// sweep, by a depth-first walk along the conditions, and the nodes are then
// put in order by (sweep, index).

// `pos` while the sweeps are computed: not visited yet, on the walk's path.
constexpr int SWEEP_UNVISITED = -1;
constexpr int SWEEP_ON_PATH = -2;

static int cond_count_of(const NetNode* node) { return node->tree ? node->tree->cond_count : 0; }

static int cond_index(const NetNode* node, int j) { return node->tree->levels[j].attribute->index; }

// The sweep of node l from the sweeps of its conditions.
static int sweep_of(const Network* net, int l)
{
    const NetNode* node = &net->nodes[l];
    int count = cond_count_of(node);
    if (count <= 0) return 0;
    int sweep = 1;
    for (int j = 0; j < count; j++) {
        int c = cond_index(node, j);
        int s = net->nodes[c].pos + ((c > l) ? 1 : 0);
        if (s > sweep) sweep = s;
    }
    return sweep;
}

// The walk's path (in stack, top entries) met the node c again: the loop,
// from c along its children back to c, goes to the start of stack and its
// length to loop_count. Along the path each node has the next one as a
// condition, so the children order is the path's backwards.
static void keep_loop(Network* net, int top, int c)
{
    int* path = net->stack;
    int i = 0;
    while (path[i] != c) i++;
    int m = top - i;
    for (int k = 0; k < m; k++) path[k] = path[i + k];
    for (int a = 1, b = m - 1; a < b; a++, b--) {
        int t = path[a];
        path[a] = path[b];
        path[b] = t;
    }
    net->loop_count = m;
}

// Computes the sweep of every node reached from root into its `pos`; the
// walk's path is kept in stack, the next condition to visit of each node on
// it in order. Returns -1 when the walk meets a node on its own path (a
// condition loop).
static int walk_sweeps(Network* net, int root)
{
    int* path = net->stack;
    int* next = net->order;
    int top = 0;
    path[top++] = root;
    net->nodes[root].pos = SWEEP_ON_PATH;
    next[root] = cond_count_of(&net->nodes[root]) - 1;
    while (top > 0) {
        int l = path[top - 1];
        if (next[l] >= 0) {
            int c = cond_index(&net->nodes[l], next[l]--);
            NetNode* cond = &net->nodes[c];
            if (cond->pos == SWEEP_ON_PATH) {
                keep_loop(net, top, c);
                return -1;
            }
            if (cond->pos == SWEEP_UNVISITED) {
                cond->pos = SWEEP_ON_PATH;
                next[c] = cond_count_of(cond) - 1;
                path[top++] = c;
            }
            continue;
        }
        net->nodes[l].pos = sweep_of(net, l);
        top--;
    }
    return 0;
}

int net_sort(Network* net)
{
    int n = net->att_count;
    net->loop_count = 0;
    for (int i = 0; i < n; i++) net->nodes[i].pos = SWEEP_UNVISITED;
    for (int i = 0; i < n; i++) {
        if (net->nodes[i].pos != SWEEP_UNVISITED || walk_sweeps(net, i) == 0) continue;
        for (int j = 0; j < n; j++) net->nodes[j].pos = -1;
        net->order[0] = -1;
        return -1;
    }
    // Counting sort by sweep; within a sweep the nodes keep index order.
    // An acyclic network places at least one node per sweep, so the sweeps
    // are below n.
    int* start = net->stack;
    for (int s = 0; s < n; s++) start[s] = 0;
    for (int i = 0; i < n; i++) start[net->nodes[i].pos]++;
    int k = 0;
    for (int s = 0; s < n; s++) {
        int count = start[s];
        start[s] = k;
        k += count;
    }
    for (int i = 0; i < n; i++) {
        int p = start[net->nodes[i].pos]++;
        net->order[p] = i;
        net->nodes[i].pos = p;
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

long long net_param_count(Network* net)
{
    long long sum = 0;
    for (int i = 0; i < net->att_count; i++) {
        if (!net->nodes[i].tree) continue;
        long long n = dist_param_count(net->nodes[i].tree);
        sum = (sum > LLONG_MAX - n) ? LLONG_MAX : sum + n;
    }
    return sum;
}

bool dist_given_as_probabilities(const DistTree* tree)
{
    if (!tree || tree->type != 0) return false;
    const DistLevel& leaves = tree->levels[tree->cond_count];
    if (!leaves.nodes) return false;
    for (DistNode* leaf = leaves.nodes; leaf; leaf = leaf->next) {
        const double* counts = dist_counts(leaf);
        double sum = 0;
        for (int v = 0; v < leaves.count; v++) sum += counts[v];
        if (!(std::fabs(sum - 1) <= 0.01)) return false;
    }
    return true;
}

double net_set_laplace(Network* net, double laplace)
{
    for (int i = 0; i < net->att_count; i++) {
        if (net->nodes[i].tree) net->nodes[i].tree->laplace = laplace;
    }
    net->laplace = laplace;
    return laplace;
}
