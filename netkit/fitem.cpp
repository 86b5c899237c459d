// Expectation-maximisation of a probabilistic network's distributions
// (fitem.h): the expected counts of every family from the posteriors of
// each record's unknown values, by variable elimination on all cores, and
// the estimates of net_fit from them.
#include "netkit/fitem.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "modelkit/threads.h"
#include "netkit/elimination.h"
#include "modelkit/errcodes.h"
#include "netkit/fit.h"

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
// Records whose posteriors are computed together before they are counted
// in record order (so that the counts never depend on the threads).
constexpr int CHUNK = 2048;
constexpr int PART = 32;

// What one record adds: its log-likelihood and, for every family with
// unknown values, the probabilities of their completions given the
// record's known values (the last unknown attribute fastest).
struct RecordPost {
    double logz = 0;
    bool limit = false;
    std::vector<int> meta;      // per family: node, k, then its k unknown attributes
    std::vector<double> probs;  // per family: the product of their value counts
};

struct Trees {
    std::vector<DistTree*> trees; // by node; null for a node without one
    Trees() = default;
    Trees(const Trees&) = delete;
    Trees& operator=(const Trees&) = delete;
    ~Trees()
    {
        for (DistTree* t : trees)
            if (t) dist_delete(t, 0);
    }
};

// The attributes of node i's family (the node's own first).
void family(const Network* net, int i, std::vector<int>* atts)
{
    atts->clear();
    atts->push_back(net->nodes[i].att->index);
    const DistTree* t = net->nodes[i].tree;
    for (int j = 0; j < t->cond_count; j++) atts->push_back(t->levels[j].attribute->index);
}

// The record's values, one cell per attribute of the set.
void load(const Tuple* t, std::vector<AttValue>* values)
{
    for (std::size_t k = 0; k < values->size(); k++) {
        AttValue v;
        v.n = NULL_NOMINAL;
        (*values)[k] = static_cast<int>(k) < tuple_width(t) ? t->values[k] : v;
    }
}

// The posteriors of one record under net.
void expect_record(const Network* net, const Tuple* t, double limit, std::vector<AttValue>* values, RecordPost* out)
{
    out->meta.clear();
    out->probs.clear();
    out->limit = false;
    load(t, values);
    ElimProblem p;
    if (!elim_build(net, values->data(), &p, true, limit)) {
        out->limit = true;
        return;
    }
    std::vector<ElimFactor> marginals;
    if (!elim_marginals(p, limit, &marginals, &out->logz)) {
        out->limit = true;
        return;
    }
    if (out->logz == -INF || p.nodes.empty()) return;
    // The factors of elim_build: one per node whose family holds a
    // variable, in node order.
    std::size_t k = 0;
    std::vector<int> atts;
    for (int i = 0; i < net->att_count; i++) {
        if (!net->nodes[i].tree) continue;
        family(net, i, &atts);
        bool reads = false;
        for (int a : atts) reads = reads || (a >= 0 && (*values)[static_cast<std::size_t>(a)].n < 0 && net->nodes[a].tree);
        if (!reads) continue;
        const ElimFactor& m = marginals[k++];
        out->meta.push_back(i);
        out->meta.push_back(static_cast<int>(m.vars.size()));
        for (int v : m.vars) out->meta.push_back(net->nodes[p.nodes[static_cast<std::size_t>(v)]].att->index);
        out->probs.insert(out->probs.end(), m.values.begin(), m.values.end());
    }
}

// The working room of counting records, kept from record to record.
struct CountRoom {
    std::vector<AttValue> values;
    std::vector<char> done;
    std::vector<int> atts, a;
};

// Counts one record into the trees: the families without unknown values
// with its weight, the others by the posteriors (evenly where the record
// is impossible; in the first round they are passed over).
int count_record(const Network* net, const Tuple* t, const RecordPost& post, bool first, Trees* trees,
                 CountRoom* room)
{
    std::vector<AttValue>* values = &room->values;
    load(t, values);
    const double w = t->weight;
    std::vector<char>& done = room->done;
    done.assign(static_cast<std::size_t>(net->att_count), 0);
    std::size_t m = 0, q = 0;
    while (!first && post.logz > -INF && m < post.meta.size()) {
        const int i = post.meta[m], k = post.meta[m + 1];
        const int* atts = &post.meta[m + 2];
        std::size_t entries = 1;
        for (int j = 0; j < k; j++) entries *= static_cast<std::size_t>(attribute_value_count(attset_att(net->attset, atts[j])));
        std::vector<int>& a = room->a;
        a.assign(static_cast<std::size_t>(k), 0);
        for (std::size_t e = 0; e < entries; e++) {
            for (int j = 0; j < k; j++) (*values)[static_cast<std::size_t>(atts[j])].n = a[static_cast<std::size_t>(j)];
            double p = post.probs[q + e];
            if (p > 0 && dist_add_values(trees->trees[static_cast<std::size_t>(i)], values->data(), w * p, 0) < 0)
                return -1;
            for (int j = k; j-- > 0;) {
                if (++a[static_cast<std::size_t>(j)] < attribute_value_count(attset_att(net->attset, atts[j]))) break;
                a[static_cast<std::size_t>(j)] = 0;
            }
        }
        for (int j = 0; j < k; j++) (*values)[static_cast<std::size_t>(atts[j])].n = NULL_NOMINAL;
        done[static_cast<std::size_t>(i)] = 1;
        q += entries;
        m += 2 + static_cast<std::size_t>(k);
    }
    std::vector<int>& atts = room->atts;
    for (int i = 0; i < net->att_count; i++) {
        DistTree* tree = trees->trees[static_cast<std::size_t>(i)];
        if (!tree || done[static_cast<std::size_t>(i)]) continue;
        family(net, i, &atts);
        bool known = true;
        for (int a : atts) known = known && a >= 0 && (*values)[static_cast<std::size_t>(a)].n >= 0;
        if (!known && first) continue;
        if (dist_add_values(tree, values->data(), w, known ? 0 : 1) < 0) return -1;
    }
    return 0;
}

// The empty trees of the structure.
bool empty_trees(const Network* structure, Trees* trees)
{
    trees->trees.assign(static_cast<std::size_t>(structure->att_count), nullptr);
    for (int i = 0; i < structure->att_count; i++) {
        if (!structure->nodes[i].tree) continue;
        trees->trees[static_cast<std::size_t>(i)] = fit_empty_tree(structure->nodes[i].tree, 0);
        if (!trees->trees[static_cast<std::size_t>(i)]) return false;
    }
    return true;
}

// The network of counted trees, estimated (it takes the trees).
Network* estimate(const Network* structure, Trees* trees, double laplace)
{
    for (DistTree* t : trees->trees) {
        if (!t) continue;
        if (fit_normalise(t, laplace) < 0) return nullptr;
        t->param_count = 0;
        t->total = -1;
        dist_total(t);
    }
    Network* net = net_create(structure->attset, 0);
    if (!net) return nullptr;
    for (int i = 0; i < net->att_count; i++) {
        net->nodes[i].tree = trees->trees[static_cast<std::size_t>(i)];
        trees->trees[static_cast<std::size_t>(i)] = nullptr;
        if (net->nodes[i].tree) net->cond_total += net->nodes[i].tree->cond_count;
    }
    if (net_link_children(net) < 0 || net_eval_ready(net) < 0) {
        net_delete(net);
        return nullptr;
    }
    return net;
}

struct NetDelete {
    void operator()(Network* net) const { net_delete(net); }
};

// One pass over the table: the counts under net (null: the first round,
// the records known on each family), the log-likelihood of the known values.
int em_pass(const Network* structure, const Network* net, const TupleTable* table, const EmSettings& s, int threads,
            Trees* trees, double* loglik, double* impossible)
{
    if (!empty_trees(structure, trees)) return ERR_NO_MEMORY;
    const std::size_t width = static_cast<std::size_t>(std::max(attset_count(structure->attset), structure->att_count));
    std::vector<RecordPost> posts(static_cast<std::size_t>(CHUNK));
    CountRoom room;
    room.values.resize(width);
    *loglik = 0;
    *impossible = 0;
    const int n = table_count(table);
    for (int from = 0; from < n; from += CHUNK) {
        const int to = std::min(n, from + CHUNK);
        if (net) {
            const int parts = (to - from + PART - 1) / PART;
            std::vector<char> failed(static_cast<std::size_t>(parts), 0);
            run_parts(parts, threads, [&](int part) {
                std::vector<AttValue> values;
                try {
                    values.resize(width);
                    for (int r = from + part * PART; r < std::min(to, from + (part + 1) * PART); r++)
                        expect_record(net, table_tuple(table, r), s.limit, &values,
                                      &posts[static_cast<std::size_t>(r - from)]);
                } catch (const std::bad_alloc&) {
                    failed[static_cast<std::size_t>(part)] = 1;
                }
            });
            if (std::find(failed.begin(), failed.end(), 1) != failed.end()) return ERR_NO_MEMORY;
        }
        for (int r = from; r < to; r++) {
            const RecordPost& post = posts[static_cast<std::size_t>(r - from)];
            if (net && post.limit) return EM_LIMIT;
            const Tuple* t = table_tuple(table, r);
            if (net && post.logz > -INF) *loglik += t->weight * post.logz;
            else if (net) *impossible += t->weight;
            if (count_record(structure, t, post, !net, trees, &room) < 0) return ERR_NO_MEMORY;
        }
    }
    return 0;
}

} // namespace

int net_fit_em(const Network* structure, const TupleTable* table, const EmSettings& s, Network** out,
               EmResult* result)
{
    *out = nullptr;
    *result = EmResult{};
    const int threads = s.threads > 0 ? s.threads : usable_cores();
    try {
        Trees trees;
        double loglik = 0, impossible = 0, last = -INF;
        int r = em_pass(structure, nullptr, table, s, threads, &trees, &loglik, &impossible);
        if (r != 0) return r;
        std::unique_ptr<Network, NetDelete> net(estimate(structure, &trees, s.laplace));
        if (!net) return ERR_NO_MEMORY;
        for (int it = 1; it <= s.max_iter; it++) {
            r = em_pass(structure, net.get(), table, s, threads, &trees, &loglik, &impossible);
            if (r != 0) return r;
            // A record the network gives probability 0 makes the likelihood 0.
            if (impossible > 0) loglik = -INF;
            if (s.progress) s.progress(it, loglik, s.context);
            result->iterations = it;
            result->loglik = loglik;
            result->impossible = impossible;
            const bool settled = std::isfinite(last) && loglik - last <= s.tol * std::fabs(last);
            net.reset(estimate(structure, &trees, s.laplace));
            if (!net) return ERR_NO_MEMORY;
            if (settled) {
                result->converged = true;
                break;
            }
            last = loglik;
        }
        *out = net.release();
        return 0;
    } catch (const std::bad_alloc&) {
        return ERR_NO_MEMORY;
    }
}
