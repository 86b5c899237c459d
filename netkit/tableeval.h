// Evaluation of the tuples of a table on all cores: every tuple's summary
// under the network (and, with a coverage index, the data's summary), the
// tuples shared among threads chunk by chunk; the results are handed on in
// tuple order on the calling thread, so that whatever adds them up adds
// in the same order on any number of threads.
#pragma once

#include "netkit/network.h"
#include "netkit/possindex.h"
#include "modelkit/tuples.h"

// The results of one tuple.
struct TupleEval {
    DegreeSummary net;  // the network's summary (net_eval_values)
    DegreeSummary data; // the data's summary from the index (with one)
    double weight;      // the tuple's weight and second weight, so that the
    double second_weight; // sums need not read the tuple again
    double work;        // the steps the network's summary took or would take
    double announced;   // steps announced before the work began (limits.announce_from); 0: none
    int result;         // net_eval_values' result
};

// Receives the results of tuple i, in tuple order; a negative return ends the
// pass with that result.
using TupleVisitFn = int (*)(int i, const TupleEval& eval, void* context);

struct TableEvalJob {
    const Network* net;      // ready (net_eval_ready)
    const TupleTable* table; // its first `count` tuples are evaluated
    int count;
    const PossIndex* index;  // or null: no data summaries
    double steps;            // limit of one network summary (NetEvalLimits::steps)
    double announce_from;    // work announced from (NetEvalLimits::announce_from)
    int threads;             // threads to share the tuples; 0: ns_eval_threads
};

// The number of threads for count tuples under the network: one per usable
// core, but no more than one per 65,536 node degrees (tuples x nodes), or
// with a coverage index (whose summaries cost more) one per 1,024 tuples.
int ns_eval_threads(const Network* net, int count, bool indexed);

// Evaluates the job's tuples and hands every tuple's results to visit, in
// tuple order. The attributes' instances are not changed; cells beyond a
// tuple's width read as the instances were before the pass. Returns 0, the
// first negative result of visit, or NET_EVAL_NO_MEMORY (before any tuple
// was visited) when the work areas cannot be made. A thread that cannot be
// started leaves its share to the others.
int ns_eval_table(const TableEvalJob& job, TupleVisitFn visit, void* context);
