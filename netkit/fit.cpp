// Fitting a network's distributions to a table with the counting of the
// distribution trees.
#include "netkit/fit.h"
#include "netkit/coverage.h"

#include <cmath>
#include <new>
#include <vector>

#include "netkit/distfill.h"

// An empty tree of the structure node's attribute with its conditions in
// order, of the network's kind.
DistTree* fit_empty_tree(const DistTree* shape, int type)
{
    DistTree* tree = dist_create(shape->attribute, type);
    if (!tree) return nullptr;
    for (int j = 0; j < shape->cond_count; j++) {
        if (dist_add_cond(tree, j, shape->levels[j].attribute) < 0) {
            dist_delete(tree, 0);
            return nullptr;
        }
    }
    return tree;
}

namespace {

// The steps of counting a tuple into the trees: for each tree, the
// completions of the tuple's unknown values among its attribute's and
// conditions' values (one without spreading).
double tuple_steps(const Tuple* t, const std::vector<DistTree*>& trees, int spread)
{
    double steps = 0;
    for (const DistTree* tree : trees) {
        double completions = 1;
        for (int i = 0; spread && i <= tree->cond_count; i++) {
            const DistLevel& lvl = tree->levels[i];
            int v = t->values[lvl.attribute->index].n;
            if (v < 0 || v >= lvl.count) completions *= lvl.count;
        }
        steps += completions;
    }
    return steps;
}

// The first tuple whose steps pass the limit, or -1.
int first_over(const TupleTable* table, const std::vector<DistTree*>& trees, int spread, double limit,
               double* steps)
{
    for (int i = 0; i < table_count(table); i++) {
        *steps = tuple_steps(table_tuple(table, i), trees, spread);
        if (*steps > limit) return i;
    }
    return -1;
}

// Weights whose sums could pass 2^127 (their largest magnitude times their
// number beyond it) are scaled by one power of two that brings that product
// below 2^127, so that every count, degree and total of the fit is a number
// that both network formats hold (BIF's largest is the largest float, about
// 2^128). Exactly, but for weights that become subnormal, which no estimate
// can tell from 0 beside the largest. The table's total is recomputed.
// Returns the factor (1 when nothing is done).
double scale_weights(TupleTable* table)
{
    const int n = table_count(table);
    double largest = 0;
    for (int i = 0; i < n; i++) largest = std::fmax(largest, std::fabs(table_tuple(table, i)->weight));
    if (!(largest > 0) || !std::isfinite(largest)) return 1;
    int excess = std::ilogb(largest) + 1 + std::ilogb(static_cast<double>(n)) + 1 - 127;
    if (excess <= 0) return 1;
    double factor = std::ldexp(1.0, -excess);
    double total = 0;
    for (int i = 0; i < n; i++) {
        Tuple* t = table_tuple(table, i);
        t->weight *= factor;
        t->second_weight *= factor;
        total += t->weight;
    }
    table->total_weight = total;
    return factor;
}

// Every tuple of the table counted into every tree: spread over the
// completions of its unknown values, or (spread 0, probabilistic trees)
// left out of a tree for which it has an unknown value.
int count_all(const TupleTable* table, const std::vector<DistTree*>& trees, int spread)
{
    for (int i = 0; i < table_count(table); i++) {
        const Tuple* t = table_tuple(table, i);
        for (DistTree* tree : trees)
            if (dist_add_values(tree, t->values, t->weight, spread) < 0) return -1;
    }
    return 0;
}

} // namespace

// Probabilistic: each leaf's counts become (laplace + count) /
// (laplace * n + total); combinations without a leaf get 1 / n.
int fit_normalise(DistTree* tree, double laplace)
{
    DistLevel& lvl = tree->levels[tree->cond_count];
    const int n = lvl.count;
    for (DistNode* leaf = lvl.nodes; leaf; leaf = leaf->next) {
        auto* counts = dist_counts(leaf);
        double total = 0;
        for (int v = 0; v < n; v++) total += counts[v];
        double denominator = laplace * n + total;
        for (int v = 0; v < n; v++) {
            // records of weight 0 or below leave nothing to estimate from
            double p = (denominator > 0) ? (laplace + counts[v]) / denominator : 1.0 / n;
            counts[v] = static_cast<DistCount>(p > 0 ? p : 0);
        }
    }
    std::vector<double> uniform(static_cast<std::size_t>(n), n > 0 ? 1.0 / n : 0.0);
    return dist_fill_missing(tree, uniform.data());
}

namespace {

// Possibilistic with a Laplace correction: degrees read against a total of 1.
int normalise_poss(DistTree* tree, double laplace, double total)
{
    DistLevel& lvl = tree->levels[tree->cond_count];
    const int n = lvl.count;
    for (DistNode* leaf = lvl.nodes; leaf; leaf = leaf->next) {
        auto* counts = dist_counts(leaf);
        for (int v = 0; v < n; v++) counts[v] = static_cast<DistCount>((laplace + counts[v]) / (laplace + total));
    }
    std::vector<double> empty(static_cast<std::size_t>(n), laplace / (laplace + total));
    return dist_fill_missing(tree, empty.data());
}

struct TreesOwner {
    std::vector<DistTree*> trees; // by node index; null for a node without one
    ~TreesOwner()
    {
        for (DistTree* t : trees)
            if (t) dist_delete(t, 0);
    }
};

// The trees of the structure's nodes, empty, counted from the table and
// normalised. Returns 0, ERR_NO_MEMORY or ERR_WORK_LIMIT (with *over).
int fit_trees(const Network* structure, TupleTable* table, double laplace, FitMissing missing, double limit,
              std::vector<DistTree*>& trees, double* total, FitLimit* over)
{
    const int type = structure->type;
    std::vector<DistTree*> counted;
    for (int i = 0; i < structure->att_count; i++) {
        const DistTree* shape = structure->nodes[i].tree;
        if (!shape) continue;
        trees[i] = fit_empty_tree(shape, type);
        if (!trees[i]) return ERR_NO_MEMORY;
        counted.push_back(trees[i]);
    }
    laplace *= scale_weights(table);
    *total = table->total_weight;
    if (type != 0) {
        table_reduce(table);
        int r = table_coverages_limited(table, 0, limit);
        if (r == COVERAGE_LIMIT) {
            *over = FitLimit{};
            return ERR_WORK_LIMIT;
        }
        if (r != 0) return ERR_NO_MEMORY;
    }
    const int spread = (missing == FitMissing::SKIP && type == 0) ? 0 : 1;
    over->tuple = first_over(table, counted, spread, limit, &over->steps);
    if (over->tuple >= 0) return ERR_WORK_LIMIT;
    if (count_all(table, counted, spread) < 0) return ERR_NO_MEMORY;
    for (DistTree* t : counted) {
        if (type == 0 && fit_normalise(t, laplace) < 0) return ERR_NO_MEMORY;
        if (type != 0 && laplace > 0 && normalise_poss(t, laplace, *total) < 0) return ERR_NO_MEMORY;
        t->param_count = 0;
        t->total = -1;
        dist_total(t);
    }
    return 0;
}

} // namespace

int net_fit_limited(const Network* structure, TupleTable* table, double laplace, FitMissing missing, double limit,
                    Network** out, FitLimit* over)
{
    *out = nullptr;
    *over = FitLimit{};
    double total = 0;
    Network* net = nullptr;
    try {
        TreesOwner owner;
        owner.trees.assign(static_cast<std::size_t>(structure->att_count), nullptr);
        int r = fit_trees(structure, table, laplace, missing, limit, owner.trees, &total, over);
        if (r < 0) return r;
        net = net_create(structure->attset, static_cast<unsigned>(structure->type));
        if (!net) return ERR_NO_MEMORY;
        for (int i = 0; i < net->att_count; i++) {
            net->nodes[i].tree = owner.trees[i];
            owner.trees[i] = nullptr;
            if (net->nodes[i].tree) net->cond_total += net->nodes[i].tree->cond_count;
        }
    } catch (const std::bad_alloc&) {
        net_delete(net);
        return ERR_NO_MEMORY;
    }
    if (net->type != 0) {
        net->total = (laplace > 0) ? 1.0 : total;
        for (int i = 0; i < net->att_count; i++)
            if (net->nodes[i].tree) net->nodes[i].tree->ref_total = net->total;
    }
    if (net_link_children(net) < 0) {
        net_delete(net);
        return ERR_NO_MEMORY;
    }
    *out = net;
    return 0;
}

Network* net_fit(const Network* structure, TupleTable* table, double laplace, FitMissing missing)
{
    Network* net = nullptr;
    FitLimit over;
    net_fit_limited(structure, table, laplace, missing, HUGE_VAL, &net, &over);
    return net;
}
