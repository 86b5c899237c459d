// Evaluation of the current instances under a network: the product (or
// minimum) of the node degrees, averaged, minimised and maximised over all
// completions of the unknown values of attributes with a distribution.
#include "network.h"

#include <limits>

// Marks every node degree as not computed; pushes the nodes whose attribute
// has a distribution but an unknown instance, each set to its last value.
// Returns the number of nodes pushed.
static int prepare(Network* net)
{
    int top = 0;
    for (int i = 0; i < net->att_count; i++) {
        NetNode* node = &net->nodes[i];
        if (!node->tree) {
            node->value = 1.0;
            continue;
        }
        node->value = -1;
        if (node->att->inst.n < 0) {
            net->stack[top++] = i;
            node->att->inst.n = attribute_value_count(node->att) - 1;
        }
    }
    return top;
}

// Combines a node's degree into the degree of the completion; computes the
// degree first if it is not cached. Returns false when the completion is
// impossible (the node's degree is 0 or less).
static bool combine(const Network* net, NetNode* node, double* d)
{
    if (node->value < 0) node->value = dist_eval(node->tree);
    if (node->value <= 0) {
        *d = 0;
        return false;
    }
    if (net->type == 0) {
        *d *= node->value;
    } else if (node->value < *d) {
        *d = node->value;
    }
    return true;
}

// Degree of the current completion: nodes in evaluation order when it is
// computed, else from the highest index down.
static double completion_degree(Network* net)
{
    double d = 1.0;
    if (net->order[0] >= 0) {
        for (int k = 0; k < net->att_count; k++) {
            if (!combine(net, &net->nodes[net->order[k]], &d)) break;
        }
    } else {
        for (int i = net->att_count - 1; i >= 0; i--) {
            if (!combine(net, &net->nodes[i], &d)) break;
        }
    }
    return d;
}

// Marks the degrees that depend on the attribute of node u as not computed:
// u's own and those of its children.
static void invalidate(Network* net, int u)
{
    NetNode* node = &net->nodes[u];
    node->value = -1;
    for (int c = 0; c < node->children.cnt; c++) net->nodes[node->children.ids[c]].value = -1;
}

// Steps the completed attributes to the next completion like an odometer
// whose fastest wheel is the top of the stack; each runs from its last value
// down to its first. Returns false when every wheel has wrapped.
static bool next_completion(Network* net, int top)
{
    for (int e = top - 1; e >= 0; e--) {
        int u = net->stack[e];
        Attribute* att = net->nodes[u].att;
        invalidate(net, u);
        if (--att->inst.n >= 0) return true;
        att->inst.n = attribute_value_count(att) - 1;
    }
    return false;
}

int net_eval(Network* net, DegreeSummary* summary)
{
    if (net->type == 0 && net->order[0] < 0 && net_sort(net) < 0) return -1;
    int top = prepare(net);
    double sum = 0;
    double min = std::numeric_limits<double>::infinity();
    double max = 0;
    long long count = 0;
    do {
        double d = completion_degree(net);
        if (d < min) min = d;
        if (d > max) max = d;
        sum += d;
        count++;
    } while (next_completion(net, top));
    summary->avg = (count > 0) ? sum / static_cast<double>(count) : 0;
    summary->max = max;
    summary->min = (max <= 0) ? 0 : min;
    for (int e = 0; e < top; e++) net->nodes[net->stack[e]].att->inst.n = NULL_NOMINAL;
    return 0;
}
