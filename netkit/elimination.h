// Summaries over the completions of unknown values by variable elimination:
// the sum, maximum or minimum over all completions of the combination of the
// node degrees, computed by eliminating the unknown attributes one at a time
// instead of visiting every completion. The cost is exponential only in the
// width of the elimination order, not in the number of unknown values.
#pragma once

#include <vector>

#include "netkit/network.h"

// How factor entries combine within a completion and how the completions of
// one eliminated attribute aggregate.
enum class ElimRule {
    LOG_SUM,  // logarithms of probabilities: sum, then log-sum-exp
    LOG_MAX,  // sum, then maximum
    LOG_MIN,  // sum, then minimum
    POSS_MAX, // possibility degrees: minimum, then maximum
    POSS_MIN, // minimum, then minimum
    COUNT,    // 0/1 indicators: product, then sum (the number of completions)
};

// One factor: a table over some of the unknown attributes (variables, by
// their position in the elimination's variable list, increasing), the last
// variable counting fastest.
struct ElimFactor {
    std::vector<int> vars;
    std::vector<double> values;
};

// The factors of the nodes whose distribution reads an unknown attribute,
// evaluated on the current instances, and the constant degree of the rest.
struct ElimProblem {
    std::vector<int> nodes;          // node index of each variable
    std::vector<int> doms;           // number of completions of each variable
    std::vector<ElimFactor> factors; // one per node that reads a variable
    double completions = 1;          // product of doms
};

// Builds the problem of the current instances: every node with a tree whose
// instance is unknown is a variable; every node whose tree reads a variable
// becomes a factor of degrees (raw, or their logarithms with log_space, a
// degree of 0 or less giving 0 or -infinity); the nodes that read no
// variable make one constant factor (their logarithms summed, or their raw
// degrees multiplied in a probabilistic network, the least of them in a
// possibilistic one). The instances are those of
// values (one cell per attribute of the set); those of the variables are
// unknown again afterwards. The network must be ready (net_eval_ready).
// Stops with false, the problem incomplete, as soon as the factor entries
// would exceed limit.
bool elim_build(const Network* net, AttValue* values, ElimProblem* p, bool log_space, double limit,
                const std::vector<char>* relevant = nullptr);
// relevant, when given, holds one flag per node: the nodes without it are
// left out of the problem altogether (neither variable nor factor), as the
// nodes of a probabilistic network may be that are neither asked for, nor
// evidence, nor an ancestor of either (their factors sum to 1).

// The work of eliminating every variable of p in the order elim_run takes:
// the number of factor entries read.
double elim_cost(const ElimProblem& p);

// Eliminates every variable of a copy of p's factors under the rule and
// returns the combination of what remains (the neutral value of the rule's
// combination when no factor is left: 0 for the logarithms and the count,
// +infinity for the possibility degrees). Factors are rebuilt for COUNT with
// threshold: an entry becomes 1 if it is at least threshold, else 0.
double elim_run(const ElimProblem& p, ElimRule rule, double threshold = 0);

// Eliminates every variable of a copy of p's factors but those of keep
// (positions in the variable list, increasing) under the rule, in the order
// elim_run takes, and combines what remains into one factor over keep (the
// last variable counting fastest). Stops with false as soon as a table
// would exceed limit entries (the factor is then left empty).
bool elim_keep(const ElimProblem& p, const std::vector<int>& keep, ElimRule rule, double limit, ElimFactor* out);

// The marginal of every factor's variables given the problem (the
// distribution over each factor's scope of the completions, weighted by the
// combination of all factors), for a problem of logarithms of probabilities
// (elim_build with log_space): one elimination in the order elim_run takes,
// each bucket's table kept, then one pass back that passes every bucket
// what the later ones know. marginals[f] is the normalised marginal over
// p.factors[f].vars (a factor without variables gets the one entry 1);
// *logz the logarithm of the sum over all completions (elim_run's LOG_SUM).
// Stops with false as soon as a table would exceed limit entries; true with
// *logz -infinity (and no marginals) when every completion has
// probability 0.
bool elim_marginals(const ElimProblem& p, double limit, std::vector<ElimFactor>* marginals, double* logz);
