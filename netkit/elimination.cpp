// Variable elimination over the unknown attributes of a tuple: factors from
// the node degrees, a greedy order (always the variable whose elimination
// makes the smallest table), and the combination rules of the summaries.
#include "netkit/elimination.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

double transformed(double degree, bool log_space)
{
    if (log_space) return (degree > 0) ? std::log(degree) : -INF;
    return (degree > 0) ? degree : 0.0;
}

// Fills the factor's table: every assignment of its variables (the last one
// fastest) into the instances, then the degree of the node's tree.
void fill_factor(const Network* net, AttValue* values, const ElimProblem& p, ElimFactor* f, const DistTree* tree,
                 bool log_space)
{
    const std::size_t n = f->vars.size();
    std::vector<int> a(n, 0);
    for (std::size_t e = 0; e < f->values.size(); e++) {
        for (std::size_t j = 0; j < n; j++) {
            const Attribute* att = net->nodes[p.nodes[f->vars[j]]].att;
            values[att->index].n = (attribute_value_count(att) > 0) ? a[j] : NULL_NOMINAL;
        }
        f->values[e] = transformed(dist_eval_values(tree, values), log_space);
        for (std::size_t j = n; j-- > 0;) {
            if (++a[j] < p.doms[f->vars[j]]) break;
            a[j] = 0;
        }
    }
}

bool combines_by_min(ElimRule rule) { return rule == ElimRule::POSS_MAX || rule == ElimRule::POSS_MIN; }

double identity(ElimRule rule)
{
    if (combines_by_min(rule)) return INF;
    return (rule == ElimRule::COUNT) ? 1.0 : 0.0;
}

double combine(ElimRule rule, double a, double b)
{
    switch (rule) {
    case ElimRule::POSS_MAX:
    case ElimRule::POSS_MIN: return std::min(a, b);
    case ElimRule::COUNT: return a * b;
    default: return a + b;
    }
}

// Aggregates the combinations of the values of one eliminated variable.
double aggregate(ElimRule rule, const double* c, int n)
{
    double r = c[0];
    switch (rule) {
    case ElimRule::LOG_SUM: {
        for (int j = 1; j < n; j++) r = std::max(r, c[j]);
        if (r == -INF) return r;
        double s = 0;
        for (int j = 0; j < n; j++) s += std::exp(c[j] - r);
        return r + std::log(s);
    }
    case ElimRule::LOG_MAX:
    case ElimRule::POSS_MAX:
        for (int j = 1; j < n; j++) r = std::max(r, c[j]);
        return r;
    case ElimRule::LOG_MIN:
    case ElimRule::POSS_MIN:
        for (int j = 1; j < n; j++) r = std::min(r, c[j]);
        return r;
    case ElimRule::COUNT:
        for (int j = 1; j < n; j++) r += c[j];
        return r;
    }
    return r;
}

// The scopes of the live factors during an elimination.
struct Plan {
    const std::vector<int>* doms;
    std::vector<std::vector<int>> scopes;
    std::vector<char> alive;
    std::vector<char> done; // eliminated variables
    std::vector<std::vector<int>> holding; // per variable: the factors whose scope holds it

    void add(std::vector<int> scope)
    {
        for (int v : scope) holding[static_cast<std::size_t>(v)].push_back(static_cast<int>(scopes.size()));
        scopes.push_back(std::move(scope));
        alive.push_back(1);
    }
};

// The union of the live scopes that hold x, sorted.
std::vector<int> union_with(const Plan& plan, int x, std::vector<int>* members)
{
    std::vector<int> u;
    members->clear();
    for (int f : plan.holding[static_cast<std::size_t>(x)]) {
        if (!plan.alive[static_cast<std::size_t>(f)]) continue;
        const std::vector<int>& s = plan.scopes[static_cast<std::size_t>(f)];
        members->push_back(f);
        u.insert(u.end(), s.begin(), s.end());
    }
    std::sort(u.begin(), u.end());
    u.erase(std::unique(u.begin(), u.end()), u.end());
    return u;
}

double table_size(const Plan& plan, const std::vector<int>& vars)
{
    double size = 1;
    for (int v : vars) size *= (*plan.doms)[v];
    return size;
}

// The next variable to eliminate: the one whose factors span the smallest
// table (the lowest on ties); -1 when every variable is eliminated.
int pick(const Plan& plan, std::vector<int>* scope, std::vector<int>* members)
{
    int best = -1;
    double best_size = INF;
    std::vector<int> m;
    for (std::size_t x = 0; x < plan.done.size(); x++) {
        if (plan.done[x]) continue;
        std::vector<int> u = union_with(plan, static_cast<int>(x), &m);
        double size = table_size(plan, u);
        if (best < 0 || size < best_size) {
            best = static_cast<int>(x);
            best_size = size;
            *scope = std::move(u);
            *members = m;
        }
    }
    return best;
}

Plan make_plan(const ElimProblem& p)
{
    Plan plan;
    plan.doms = &p.doms;
    plan.holding.resize(p.doms.size());
    for (const ElimFactor& f : p.factors) plan.add(f.vars);
    plan.done.assign(p.doms.size(), 0);
    return plan;
}

// Strides of the variables of scope in factor f (0 for those it lacks).
std::vector<std::size_t> strides_in(const std::vector<int>& fvars, const std::vector<int>& doms,
                                    const std::vector<int>& scope)
{
    std::vector<std::size_t> st(scope.size(), 0);
    std::size_t stride = 1;
    for (std::size_t j = fvars.size(); j-- > 0;) {
        std::size_t pos = static_cast<std::size_t>(std::lower_bound(scope.begin(), scope.end(), fvars[j]) - scope.begin());
        st[pos] = stride;
        stride *= static_cast<std::size_t>(doms[fvars[j]]);
    }
    return st;
}

// Eliminates x from the factors in members, whose scopes span scope.
ElimFactor eliminate(const std::vector<ElimFactor>& factors, const std::vector<int>& members,
                     const std::vector<int>& doms, const std::vector<int>& scope, int x, ElimRule rule)
{
    const std::size_t xpos = static_cast<std::size_t>(std::lower_bound(scope.begin(), scope.end(), x) - scope.begin());
    std::vector<std::vector<std::size_t>> st;
    for (int f : members) st.push_back(strides_in(factors[f].vars, doms, scope));
    ElimFactor out;
    for (std::size_t j = 0; j < scope.size(); j++)
        if (j != xpos) out.vars.push_back(scope[j]);
    double size = 1;
    for (int v : out.vars) size *= doms[v];
    out.values.resize(static_cast<std::size_t>(size));
    const int dx = doms[x];
    std::vector<double> c(static_cast<std::size_t>(dx));
    std::vector<int> a(scope.size(), 0);
    std::vector<std::size_t> base(members.size());
    for (std::size_t e = 0; e < out.values.size(); e++) {
        for (std::size_t m = 0; m < members.size(); m++) {
            std::size_t idx = 0;
            for (std::size_t j = 0; j < scope.size(); j++) idx += st[m][j] * static_cast<std::size_t>(a[j]);
            base[m] = idx;
        }
        for (int v = 0; v < dx; v++) {
            double r = identity(rule);
            for (std::size_t m = 0; m < members.size(); m++)
                r = combine(rule, r, factors[members[m]].values[base[m] + st[m][xpos] * static_cast<std::size_t>(v)]);
            c[static_cast<std::size_t>(v)] = r;
        }
        out.values[e] = aggregate(rule, c.data(), dx);
        for (std::size_t j = scope.size(); j-- > 0;) {
            if (j == xpos) continue;
            if (++a[j] < doms[scope[j]]) break;
            a[j] = 0;
        }
    }
    return out;
}

} // namespace

namespace {

// Sets the instances of the variables back to unknown when the build ends,
// also when it ends for lack of memory.
struct UnknownAgain {
    const Network* net;
    AttValue* values;
    const ElimProblem* p;
    ~UnknownAgain()
    {
        for (int node : p->nodes) values[net->nodes[node].att->index].n = NULL_NOMINAL;
    }
};

} // namespace

bool elim_build(const Network* net, AttValue* values, ElimProblem* p, bool log_space, double limit,
                const std::vector<char>* relevant)
{
    auto left_out = [relevant](int i) { return relevant && !(*relevant)[static_cast<std::size_t>(i)]; };
    UnknownAgain restore{net, values, p};
    std::vector<int> var_of(static_cast<std::size_t>(net->att_count), -1);
    for (int i = 0; i < net->att_count; i++) {
        const NetNode* node = &net->nodes[i];
        if (!node->tree || values[node->att->index].n >= 0 || left_out(i)) continue;
        var_of[static_cast<std::size_t>(i)] = static_cast<int>(p->nodes.size());
        p->nodes.push_back(i);
        int dom = std::max(attribute_value_count(node->att), 1);
        p->doms.push_back(dom);
        p->completions *= dom;
    }
    // Nodes that read no variable combine into one constant factor.
    // (a sum of logarithms, a product of probabilities or a minimum of
    // possibility degrees).
    const bool products = !log_space && net->type == 0;
    double constant = log_space ? 0.0 : products ? 1.0 : INF;
    bool has_constant = false;
    double entries = 0;
    bool fits = true;
    for (int i = 0; i < net->att_count && fits; i++) {
        const DistTree* tree = net->nodes[i].tree;
        if (!tree || left_out(i)) continue;
        ElimFactor f;
        if (var_of[static_cast<std::size_t>(i)] >= 0) f.vars.push_back(var_of[static_cast<std::size_t>(i)]);
        for (int j = 0; j < tree->cond_count; j++) {
            int a = tree->levels[j].attribute->index;
            if (a >= 0 && a < net->att_count && var_of[static_cast<std::size_t>(a)] >= 0)
                f.vars.push_back(var_of[static_cast<std::size_t>(a)]);
        }
        if (f.vars.empty()) {
            double v = transformed(dist_eval_values(tree, values), log_space);
            constant = log_space ? constant + v : products ? constant * v : std::min(constant, v);
            has_constant = true;
            continue;
        }
        std::sort(f.vars.begin(), f.vars.end());
        f.vars.erase(std::unique(f.vars.begin(), f.vars.end()), f.vars.end());
        double size = 1;
        for (int v : f.vars) size *= p->doms[static_cast<std::size_t>(v)];
        entries += size;
        if (entries > limit) {
            fits = false;
            break;
        }
        f.values.resize(static_cast<std::size_t>(size));
        fill_factor(net, values, *p, &f, tree, log_space);
        p->factors.push_back(std::move(f));
    }
    if (has_constant) p->factors.push_back(ElimFactor{{}, {constant}});
    return fits;
}

double elim_cost(const ElimProblem& p)
{
    Plan plan = make_plan(p);
    double cost = 0;
    std::vector<int> scope, members;
    for (int x; (x = pick(plan, &scope, &members)) >= 0;) {
        cost += table_size(plan, scope) * static_cast<double>(members.size());
        for (int f : members) plan.alive[static_cast<std::size_t>(f)] = 0;
        scope.erase(std::lower_bound(scope.begin(), scope.end(), x));
        plan.add(scope);
        plan.done[static_cast<std::size_t>(x)] = 1;
    }
    return cost;
}

double elim_run(const ElimProblem& p, ElimRule rule, double threshold)
{
    std::vector<ElimFactor> factors = p.factors;
    if (rule == ElimRule::COUNT)
        for (ElimFactor& f : factors)
            for (double& v : f.values) v = (v >= threshold) ? 1.0 : 0.0;
    Plan plan = make_plan(p);
    std::vector<int> scope, members;
    for (int x; (x = pick(plan, &scope, &members)) >= 0;) {
        factors.push_back(eliminate(factors, members, p.doms, scope, x, rule));
        for (int f : members) plan.alive[static_cast<std::size_t>(f)] = 0;
        plan.add(factors.back().vars);
        plan.done[static_cast<std::size_t>(x)] = 1;
    }
    double r = identity(rule);
    for (std::size_t f = 0; f < factors.size(); f++)
        if (plan.alive[f]) r = combine(rule, r, factors[f].values[0]);
    return r;
}

bool elim_keep(const ElimProblem& p, const std::vector<int>& keep, ElimRule rule, double limit, ElimFactor* out)
{
    std::vector<ElimFactor> factors = p.factors;
    Plan plan = make_plan(p);
    for (int k : keep) plan.done[static_cast<std::size_t>(k)] = 1; // never picked
    std::vector<int> scope, members;
    for (int x; (x = pick(plan, &scope, &members)) >= 0;) {
        if (table_size(plan, scope) > limit) return false;
        factors.push_back(eliminate(factors, members, p.doms, scope, x, rule));
        for (int f : members) plan.alive[static_cast<std::size_t>(f)] = 0;
        plan.add(factors.back().vars);
        plan.done[static_cast<std::size_t>(x)] = 1;
    }
    if (table_size(plan, keep) > limit) return false;
    out->vars = keep;
    out->values.assign(static_cast<std::size_t>(table_size(plan, keep)), identity(rule));
    std::vector<int> a(keep.size(), 0);
    for (std::size_t f = 0; f < factors.size(); f++) {
        if (!plan.alive[f]) continue;
        const std::vector<std::size_t> st = strides_in(factors[f].vars, p.doms, keep);
        std::fill(a.begin(), a.end(), 0);
        for (std::size_t e = 0; e < out->values.size(); e++) {
            std::size_t idx = 0;
            for (std::size_t j = 0; j < keep.size(); j++) idx += st[j] * static_cast<std::size_t>(a[j]);
            out->values[e] = combine(rule, out->values[e], factors[f].values[idx]);
            for (std::size_t j = keep.size(); j-- > 0;) {
                if (++a[j] < p.doms[static_cast<std::size_t>(keep[j])]) break;
                a[j] = 0;
            }
        }
    }
    return true;
}

namespace {

// The product of factors in plain numbers over a sorted scope; each factor
// scaled by its own largest entry (whose logarithm is added to *scale).
struct Bucket {
    int var;                   // the variable eliminated here
    std::vector<int> scope;    // sorted, with var
    std::vector<double> psi;   // product of the factors put here, over scope
    ElimFactor up;             // the sum over var of psi (scaled by its largest entry)
    int parent = -1;           // the bucket that takes up, or -1
};

// Multiplies psi (over scope) by factor f (over a subset of scope).
void multiply_in(std::vector<double>* psi, const std::vector<int>& scope, const std::vector<int>& doms,
                 const ElimFactor& f)
{
    const std::vector<std::size_t> st = strides_in(f.vars, doms, scope);
    std::vector<int> a(scope.size(), 0);
    for (std::size_t e = 0; e < psi->size(); e++) {
        std::size_t idx = 0;
        for (std::size_t j = 0; j < scope.size(); j++) idx += st[j] * static_cast<std::size_t>(a[j]);
        (*psi)[e] *= f.values[idx];
        for (std::size_t j = scope.size(); j-- > 0;) {
            if (++a[j] < doms[static_cast<std::size_t>(scope[j])]) break;
            a[j] = 0;
        }
    }
}

// Sums table t (over scope) onto the sorted subset `onto`.
std::vector<double> sum_onto(const std::vector<double>& t, const std::vector<int>& scope, const std::vector<int>& doms,
                             const std::vector<int>& onto)
{
    double size = 1;
    for (int v : onto) size *= doms[static_cast<std::size_t>(v)];
    std::vector<double> out(static_cast<std::size_t>(size), 0.0);
    const std::vector<std::size_t> st = strides_in(onto, doms, scope);
    std::vector<int> a(scope.size(), 0);
    for (std::size_t e = 0; e < t.size(); e++) {
        std::size_t idx = 0;
        for (std::size_t j = 0; j < scope.size(); j++) idx += st[j] * static_cast<std::size_t>(a[j]);
        out[idx] += t[e];
        for (std::size_t j = scope.size(); j-- > 0;) {
            if (++a[j] < doms[static_cast<std::size_t>(scope[j])]) break;
            a[j] = 0;
        }
    }
    return out;
}

// Scales a table to its largest entry 1; returns the logarithm of the
// scale (-infinity for a table of zeros, which stays as it is).
double rescale(std::vector<double>* t)
{
    double top = 0;
    for (double v : *t) top = std::max(top, v);
    if (!(top > 0)) return -INF;
    for (double& v : *t) v /= top;
    return std::log(top);
}

} // namespace

bool elim_marginals(const ElimProblem& p, double limit, std::vector<ElimFactor>* marginals, double* logz)
{
    marginals->clear();
    // The factors in plain numbers, each scaled to its largest entry.
    double log_scale = 0;
    std::vector<ElimFactor> factors = p.factors;
    for (ElimFactor& f : factors) {
        double top = -INF;
        for (double v : f.values) top = std::max(top, v);
        if (top == -INF) {
            *logz = -INF;
            return true;
        }
        for (double& v : f.values) v = std::exp(v - top);
        log_scale += top;
    }
    const std::size_t n_orig = factors.size();
    Plan plan = make_plan(p);
    std::vector<Bucket> buckets;
    std::vector<int> home(n_orig, -1); // the bucket each original factor went to
    std::vector<int> made_by;          // the bucket whose message each later factor is
    std::vector<int> bucket_of_var(p.doms.size(), -1);
    std::vector<int> scope, members;
    for (int x; (x = pick(plan, &scope, &members)) >= 0;) {
        if (table_size(plan, scope) > limit) return false;
        Bucket b;
        b.var = x;
        b.scope = scope;
        b.psi.assign(static_cast<std::size_t>(table_size(plan, scope)), 1.0);
        const int id = static_cast<int>(buckets.size());
        for (int f : members) {
            multiply_in(&b.psi, b.scope, p.doms, factors[static_cast<std::size_t>(f)]);
            if (static_cast<std::size_t>(f) < n_orig) home[static_cast<std::size_t>(f)] = id;
            else buckets[static_cast<std::size_t>(made_by[static_cast<std::size_t>(f) - n_orig])].parent = id;
            plan.alive[static_cast<std::size_t>(f)] = 0;
        }
        std::vector<int> rest;
        for (int v : b.scope)
            if (v != x) rest.push_back(v);
        b.up.vars = rest;
        b.up.values = sum_onto(b.psi, b.scope, p.doms, rest);
        log_scale += rescale(&b.up.values);
        if (log_scale == -INF) {
            *logz = -INF;
            return true;
        }
        factors.push_back(b.up);
        made_by.push_back(id);
        plan.add(rest);
        plan.done[static_cast<std::size_t>(x)] = 1;
        bucket_of_var[static_cast<std::size_t>(x)] = id;
        buckets.push_back(std::move(b));
    }
    // What is left alive: constants (original or messages without variables).
    double rest_product = 1;
    for (std::size_t f = 0; f < factors.size(); f++) {
        if (!plan.alive[f]) continue;
        rest_product *= factors[f].values[0];
        if (f >= n_orig) buckets[static_cast<std::size_t>(made_by[f - n_orig])].parent = -1;
    }
    if (!(rest_product > 0)) {
        *logz = -INF;
        return true;
    }
    *logz = log_scale + std::log(rest_product);
    // Back from the last bucket: each bucket's belief is its table times
    // what its parent's belief says of the variables they share, divided
    // by what the bucket itself told the parent.
    for (std::size_t k = buckets.size(); k-- > 0;) {
        Bucket& b = buckets[k];
        if (b.parent < 0) continue;
        const Bucket& par = buckets[static_cast<std::size_t>(b.parent)];
        std::vector<double> down = sum_onto(par.psi, par.scope, p.doms, b.up.vars);
        for (std::size_t e = 0; e < down.size(); e++) down[e] = b.up.values[e] > 0 ? down[e] / b.up.values[e] : 0.0;
        multiply_in(&b.psi, b.scope, p.doms, ElimFactor{b.up.vars, down});
    }
    // The factors' marginals from their buckets' beliefs, normalised.
    marginals->resize(n_orig);
    for (std::size_t f = 0; f < n_orig; f++) {
        ElimFactor& m = (*marginals)[f];
        m.vars = p.factors[f].vars;
        if (home[f] < 0) {
            m.values.assign(1, 1.0);
            continue;
        }
        const Bucket& b = buckets[static_cast<std::size_t>(home[f])];
        m.values = sum_onto(b.psi, b.scope, p.doms, m.vars);
        double s = 0;
        for (double v : m.values) s += v;
        for (double& v : m.values) v = s > 0 ? v / s : 0.0;
    }
    return true;
}
