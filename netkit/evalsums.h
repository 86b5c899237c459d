// The sums of a table's evaluation under a network: the number of tuples,
// their weight, the weight of the impossible ones and the weighted sums of
// the report, each added exactly (exactsum.h), so that they come out the
// same whether the tuples are added one by one in table order, as they are
// read, on any number of threads, or in parts of the table that are added
// up afterwards.
#pragma once

#include "modelkit/attset.h"
#include "netkit/exactsum.h"
#include "netkit/network.h"
#include "netkit/tableeval.h"

// The sums of the report's variants.
enum class SumKind {
    LOG_PROBS,        // probabilistic network: the logarithms of the degrees
    POSSIBILITIES,    // possibilistic network: the degrees
    POSS_DIFFERENCES, // the absolute differences between the network's and
                      // the data's degrees, by the weights in the table as
                      // read (kept in the second weights)
};

struct EvalSums {
    long long tuples = 0; // tuples added
    ExactSum weight;      // their weights
    ExactSum impossible;  // the weight of the impossible ones
    ExactSum avg, min, max; // the weighted sums of the summaries
    ExactSum marginal;    // probabilistic: the logarithms of the probabilities of the known values

    // Adds another part's sums.
    void add(const EvalSums& part);
};

// The natural logarithm of the number of completions of the unknown values
// (of the attributes with a distribution) among values (one per attribute of
// the network's set): the average probability over the completions times
// their number is the probability of the known values.
double net_log_completions(const Network* net, const AttValue* values, int width);

// Adds one tuple's results; values (width of them, the tuple's) give the
// completions of its unknown values for LOG_PROBS and are not read otherwise.
void eval_sums_add(EvalSums* sums, SumKind kind, const Network* net, const AttValue* values, int width,
                   const TupleEval& e);
