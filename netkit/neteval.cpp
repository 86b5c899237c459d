// Evaluation of the current instances under a network: the product (or
// minimum) of the node degrees, averaged, minimised and maximised over all
// completions of the unknown values of attributes with a distribution.
#include "netkit/network.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "netkit/elimination.h"

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
// A product is rescaled into its logarithm once it leaves this range, so
// that no product of positive factors underflows to 0 or overflows.
constexpr double SCALE_LOW = 0x1p-900;
constexpr double SCALE_HIGH = 0x1p900;
// Below this many completions they are always enumerated.
constexpr double FEW_COMPLETIONS = 64;

// The instance of node i's attribute in the state.
AttValue& instance(const Network* net, NetEvalState* st, int i)
{
    return st->values[static_cast<std::size_t>(net->nodes[i].att->index)];
}

// Marks every node degree as not computed; pushes the nodes whose attribute
// has a distribution but an unknown instance, each set to its last value.
// Returns the number of nodes pushed.
int prepare(const Network* net, NetEvalState* st)
{
    int top = 0;
    for (int i = 0; i < net->att_count; i++) {
        const NetNode* node = &net->nodes[i];
        double& degree = st->degrees[static_cast<std::size_t>(i)];
        if (!node->tree) {
            degree = 1.0;
            continue;
        }
        degree = -1;
        AttValue& inst = instance(net, st, i);
        if (inst.n < 0) {
            st->stack[static_cast<std::size_t>(top++)] = i;
            inst.n = attribute_value_count(node->att) - 1;
        }
    }
    return top;
}

// The degree of one completion: a product kept as d * exp(shift) (shift is
// 0 until the product leaves the range of plain doubles), or a minimum.
struct Degree {
    double d = 1.0;
    double shift = 0.0;
    bool possible = true;
};

// Combines a node's degree into the degree of the completion; computes the
// degree first if it is not cached. Returns false when the completion is
// impossible (the node's degree is 0 or less).
bool combine(const Network* net, NetEvalState* st, int i, Degree* deg)
{
    double& value = st->degrees[static_cast<std::size_t>(i)];
    if (value < 0) value = dist_eval_values(net->nodes[i].tree, st->values.data());
    if (value <= 0) {
        deg->d = 0;
        deg->possible = false;
        return false;
    }
    if (net->type != 0) {
        if (value < deg->d) deg->d = value;
        return true;
    }
    deg->d *= value;
    if (deg->d < SCALE_LOW || deg->d > SCALE_HIGH) {
        deg->shift += std::log(deg->d);
        deg->d = 1.0;
    }
    return true;
}

// Degree of the current completion: nodes in evaluation order when it is
// computed, else from the highest index down.
Degree completion_degree(const Network* net, NetEvalState* st)
{
    Degree deg;
    if (net->order[0] >= 0) {
        for (int k = 0; k < net->att_count; k++) {
            if (!combine(net, st, net->order[k], &deg)) break;
        }
    } else {
        for (int i = net->att_count - 1; i >= 0; i--) {
            if (!combine(net, st, i, &deg)) break;
        }
    }
    return deg;
}

// Marks the degrees that depend on the attribute of node u as not computed:
// u's own and those of its children.
void invalidate(const Network* net, NetEvalState* st, int u)
{
    const NetNode* node = &net->nodes[u];
    st->degrees[static_cast<std::size_t>(u)] = -1;
    for (int c = 0; c < node->children.cnt; c++) st->degrees[static_cast<std::size_t>(node->children.ids[c])] = -1;
}

// Steps the completed attributes to the next completion like an odometer
// whose fastest wheel is the top of the stack; each runs from its last value
// down to its first. Returns false when every wheel has wrapped.
bool next_completion(const Network* net, NetEvalState* st, int top)
{
    for (int e = top - 1; e >= 0; e--) {
        int u = st->stack[static_cast<std::size_t>(e)];
        AttValue& inst = instance(net, st, u);
        invalidate(net, st, u);
        if (--inst.n >= 0) return true;
        inst.n = attribute_value_count(net->nodes[u].att) - 1;
    }
    return false;
}

// A sum of products, kept as sum * exp(shift) like the products themselves.
struct ScaledSum {
    double sum = 0.0;
    double shift = 0.0;

    void add(const Degree& deg)
    {
        if (!deg.possible) return;
        if (deg.shift == shift || sum == 0) {
            if (sum == 0) shift = deg.shift;
            sum += deg.d;
        } else if (deg.shift < shift) {
            sum += deg.d * std::exp(deg.shift - shift);
        } else {
            sum = sum * std::exp(shift - deg.shift) + deg.d;
            shift = deg.shift;
        }
    }
};

double log_of(const Degree& deg) { return deg.possible ? deg.shift + std::log(deg.d) : -INF; }

// Visits every completion. With log_space (probabilistic networks only) the
// summary holds the logarithms of the average, the minimum and the maximum.
void enumerate(const Network* net, NetEvalState* st, DegreeSummary* summary, bool log_space)
{
    int top = prepare(net, st);
    ScaledSum sum;
    double min = INF;
    double max = log_space ? -INF : 0;
    double count = 0;
    do {
        Degree deg = completion_degree(net, st);
        double d = log_space ? log_of(deg) : (deg.possible ? deg.d * std::exp(deg.shift) : 0.0);
        if (d < min) min = d;
        if (d > max) max = d;
        if (log_space) sum.add(deg);
        else sum.sum += d;
        count++;
    } while (next_completion(net, st, top));
    if (log_space) {
        summary->avg = (sum.sum > 0) ? sum.shift + std::log(sum.sum / count) : -INF;
        summary->max = max;
        summary->min = (max == -INF) ? -INF : min;
    } else {
        summary->avg = (count > 0) ? sum.sum / count : 0;
        summary->max = max;
        summary->min = (max <= 0) ? 0 : min;
    }
    for (int e = 0; e < top; e++) instance(net, st, st->stack[static_cast<std::size_t>(e)]).n = NULL_NOMINAL;
}

// The completions of the attributes with a distribution and an unknown
// instance: their number, and whether there are any.
double completions(const Network* net, NetEvalState* st, bool* any)
{
    double n = 1;
    *any = false;
    for (int i = 0; i < net->att_count; i++) {
        const NetNode* node = &net->nodes[i];
        if (!node->tree || instance(net, st, i).n >= 0) continue;
        *any = true;
        int count = attribute_value_count(node->att);
        n *= (count > 0) ? count : 1;
    }
    return n;
}

// The distinct factor entries of a possibilistic problem that can be the
// degree of a completion (positive, below 1), and 1 itself, increasing.
std::vector<double> degree_levels(const ElimProblem& p)
{
    std::vector<double> levels{1.0};
    for (const ElimFactor& f : p.factors)
        for (double v : f.values)
            if (v > 0 && v < 1) levels.push_back(v);
    std::sort(levels.begin(), levels.end());
    levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
    return levels;
}

// The average of the possibilistic degrees min(1, factors) over all
// completions: the degree is the sum of the steps between the levels it
// reaches, so the sum over completions is, for every level, the step times
// the number of completions whose every factor reaches the level.
double poss_average(const ElimProblem& p, const std::vector<double>& levels)
{
    double sum = 0, below = 0;
    for (double t : levels) {
        sum += (t - below) * elim_run(p, ElimRule::COUNT, t);
        below = t;
    }
    return sum / p.completions;
}

// The summary by elimination (with the logarithms for a probabilistic
// network). Returns false, the summary untouched, when enumerating is
// cheaper or the work exceeds the limit; *work is then the smaller cost.
bool eliminate(const Network* net, NetEvalState* st, DegreeSummary* s, const NetEvalLimits& lim, double* work)
{
    const double limit = lim.steps;
    const bool prob = net->type == 0;
    double n = *work;
    ElimProblem p;
    if (!elim_build(net, st->values.data(), &p, prob, std::min(limit, n))) return false;
    double runs = 2;
    std::vector<double> levels;
    if (prob) {
        runs = 3;
    } else {
        levels = degree_levels(p);
        runs += static_cast<double>(levels.size());
    }
    double cost = elim_cost(p) * runs;
    if (!(cost < n)) return false;
    *work = cost;
    if (cost > limit) return false;
    if (lim.announce && cost >= lim.announce_from) lim.announce(cost, lim.context);
    if (prob) {
        double log_n = std::log(p.completions);
        s->avg = elim_run(p, ElimRule::LOG_SUM) - log_n;
        s->max = elim_run(p, ElimRule::LOG_MAX);
        s->min = (s->max == -INF) ? -INF : elim_run(p, ElimRule::LOG_MIN);
        if (s->max == -INF) s->avg = -INF;
    } else {
        s->max = std::min(1.0, elim_run(p, ElimRule::POSS_MAX));
        s->min = (s->max <= 0) ? 0 : std::min(1.0, elim_run(p, ElimRule::POSS_MIN));
        s->avg = (s->max <= 0) ? 0 : poss_average(p, levels);
    }
    return true;
}

} // namespace

int net_eval_ready(Network* net)
{
    if (net->type == 0 && net->order[0] < 0 && net_sort(net) < 0) return NET_EVAL_LOOP;
    for (int i = 0; i < net->att_count; i++)
        if (net->nodes[i].tree) dist_total(net->nodes[i].tree);
    return 0;
}

int net_eval_state(const Network* net, NetEvalState* st)
{
    return no_memory_or(NET_EVAL_NO_MEMORY, [net, st] {
        std::size_t atts = static_cast<std::size_t>(std::max(attset_count(net->attset), net->att_count));
        std::size_t nodes = static_cast<std::size_t>(std::max(net->att_count, 1));
        st->values.assign(atts, AttValue{});
        for (std::size_t k = 0; k < atts; k++) st->values[k].n = NULL_NOMINAL;
        st->degrees.assign(nodes, -1.0);
        st->stack.assign(nodes, 0);
        return 0;
    });
}

namespace {

// net_eval_values; may throw std::bad_alloc from the elimination's tables.
int eval_values(const Network* net, NetEvalState* st, DegreeSummary* summary, const NetEvalLimits* limits,
                double* work)
{
    static const NetEvalLimits unlimited{};
    const NetEvalLimits& lim = limits ? *limits : unlimited;
    const double limit = lim.steps;
    const bool log_space = net->type == 0;
    bool any = false;
    double n = completions(net, st, &any);
    if (work) *work = n;
    if (any && n > FEW_COMPLETIONS) {
        double cost = n;
        if (eliminate(net, st, summary, lim, &cost)) {
            if (work) *work = cost;
            return 0;
        }
        if (work) *work = cost;
        if (cost > limit) return NET_EVAL_LIMIT;
    }
    if (lim.announce && n >= lim.announce_from) lim.announce(n, lim.context);
    enumerate(net, st, summary, log_space);
    return 0;
}

} // namespace

int net_eval_values(const Network* net, NetEvalState* st, DegreeSummary* summary, const NetEvalLimits* limits,
                    double* work)
{
    return no_memory_or(NET_EVAL_NO_MEMORY, [&] { return eval_values(net, st, summary, limits, work); });
}

namespace {

// A state holding the attributes' current instances.
int state_of_instances(Network* net, NetEvalState* st)
{
    int r = net_eval_ready(net);
    if (r == 0) r = net_eval_state(net, st);
    if (r < 0) return r;
    const AttributeSet* set = net->attset;
    for (int k = 0; k < attset_count(set); k++) st->values[static_cast<std::size_t>(k)] = set->atts[k]->inst;
    return 0;
}

} // namespace

int net_eval(Network* net, DegreeSummary* summary)
{
    NetEvalState st;
    int r = state_of_instances(net, &st);
    if (r < 0) return -1;
    enumerate(net, &st, summary, false);
    return 0;
}

int net_eval_summary(Network* net, DegreeSummary* summary, const NetEvalLimits* limits, double* work)
{
    NetEvalState st;
    int r = state_of_instances(net, &st);
    if (r < 0) return r;
    return net_eval_values(net, &st, summary, limits, work);
}
