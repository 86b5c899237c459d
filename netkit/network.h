// Networks: a directed graph over the attributes of a set with one
// conditional distribution tree per nominal attribute; reading network
// blocks; evaluating the current instances.
#pragma once

#include <cmath>
#include <vector>

#include "modelkit/attset.h"
#include "modelkit/disttree.h"
#include "modelkit/errcodes.h"
#include "modelkit/scanner.h"
#include "modelkit/tuples.h"
#include "netkit/possibility.h"

constexpr unsigned NET_POSS = 0x0001;
constexpr unsigned NET_ANYTYPE = 0x8000;
// Result code of network blocks: NET_MISSING_ATTRIBUTE (errcodes.h).

struct IdList {
    int cap;
    int cnt;
    int* ids;
};

struct NetNode {
    Attribute* att;   // not owned
    IdList children;  // nodes whose distribution has this attribute as a condition
    DistTree* tree;   // owned; null for an attribute without a distribution
    int pos;          // position in order once net_sort has run; -1 while unplaced
    double value;     // not used by the evaluation (its degrees are in NetEvalState)
};

struct Network {
    AttributeSet* attset; // not owned
    int type;             // 0 probabilistic, 1 possibilistic
    int att_count;
    int cond_total;
    double total;         // normalisation total of possibilistic distributions; -1: not given
    double laplace;
    int* order;           // att_count entries (at least one); negative first entry: not computed
    int* stack;           // att_count entries; work area of net_eval and net_sort
    int loop_count;       // after net_sort found a condition loop: its length; the
                          // first entries of stack are its nodes, each a condition
                          // of the next and the last one of the first
    NetNode* nodes;       // att_count nodes, in the same allocation as the record
};

int idlist_append(IdList* list, int id); // 0, or -1 when memory is exhausted
// Fills the child lists from the trees' conditions: every node is a child of
// each of its conditions, appended from the highest node down and from the
// last condition to the first. 0, or ERR_NO_MEMORY.
int net_link_children(Network* net);

Network* net_create(AttributeSet* set, unsigned flags);
void net_delete(Network* net);
// Puts the nodes in evaluation order; -1 for a condition loop (see loop_count).
int net_sort(Network* net);
int net_cond_count(const Network* net);
long long net_param_count(Network* net); // saturated at the largest 64-bit integer
double net_set_laplace(Network* net, double laplace);
// Whether a probabilistic tree's distributions are given as probabilities
// (as in BIF and fitted networks), not as counts: it has a leaf, and the
// counts of every leaf sum to 1 within the rounding of written
// probabilities (0.01). The Laplace correction is meant for counts.
bool dist_given_as_probabilities(const DistTree* tree);

Network* net_parse(AttributeSet* set, Scanner* scn, unsigned flags);
int parse_network(AttributeSet* set, Scanner* scn, unsigned flags, Network** net);

// Visits every completion; the summary holds the degrees themselves.
int net_eval(Network* net, DegreeSummary* summary);

// Results of net_eval_summary besides 0 (local results, see errcodes.h:
// the callers report them as ERR_CONDITION_LOOP, ERR_NO_MEMORY and
// ERR_WORK_LIMIT).
constexpr int NET_EVAL_LOOP = -1001;      // a condition loop in a probabilistic network
constexpr int NET_EVAL_NO_MEMORY = -1002; // no memory for the elimination's tables
constexpr int NET_EVAL_LIMIT = -1003;     // the work exceeds the limit
static_assert(err_local_code(NET_EVAL_LOOP) && err_local_code(NET_EVAL_NO_MEMORY) && err_local_code(NET_EVAL_LIMIT),
              "net_eval_summary's results must not be taken for error codes");
// Bounds of the work of one summary, in steps (a completion visited, or a
// factor entry read by the elimination). announce, when set, is called
// before work of at least announce_from steps begins.
struct NetEvalLimits {
    double steps = HUGE_VAL;
    double announce_from = HUGE_VAL;
    void (*announce)(double steps, void* context) = nullptr;
    void* context = nullptr;
};

// The summary of the current instances for the report. A probabilistic
// network gives the natural logarithms of the average, the minimum and the
// maximum, formed without underflow (-infinity only when a factor is 0); a
// possibilistic one the degrees. The unknown attributes are eliminated one
// at a time where that is cheaper than visiting every completion (the
// average of a possibilistic network by the levels of its degrees). *work,
// when given, receives the number of steps the chosen way takes (or would
// have taken beyond limit, in which case nothing is done).
// limits may be null: no bounds.
int net_eval_summary(Network* net, DegreeSummary* summary, const NetEvalLimits* limits, double* work);

// The work area of evaluations that leave the network as it is: the
// instances (one cell per attribute of the set, read in place of the
// attributes' own), the node degrees of the current completion and the
// completed attributes. Each thread that evaluates needs its own.
struct NetEvalState {
    std::vector<AttValue> values;
    std::vector<double> degrees;
    std::vector<int> stack;
};

// Makes the network ready for net_eval_values: the evaluation order of a
// probabilistic network and the totals of every tree. 0, or NET_EVAL_LOOP.
// Needed again after the network changed.
int net_eval_ready(Network* net);
// Sizes the state for the network, every instance unknown. 0, or
// NET_EVAL_NO_MEMORY.
int net_eval_state(const Network* net, NetEvalState* state);
// net_eval_summary of the instances in state->values, which are left as
// they were. It changes neither the network nor its attributes, so several
// threads may evaluate one ready network at once, each with its own state.
int net_eval_values(const Network* net, NetEvalState* state, DegreeSummary* summary, const NetEvalLimits* limits,
                    double* work);
