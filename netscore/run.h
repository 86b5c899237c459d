// netscore evaluation run: reads the network and the table, evaluates every
// tuple, optionally compares with a reference network, writes the report.
#pragma once

#include <cstdio>

#include "netkit/network.h"
#include "netscore/options.h"

// The figures of the report.
struct NetscoreFigures {
    int att_count;     // attributes of the network
    int cond_count;    // conditions (edges)
    long long param_count; // parameters
    int poss;          // 1: possibilistic network (possibility-sum lines)
    double weight;     // W: total weight of the table as read
    double impossible; // I: weight of impossible tuples
    double sum_avg;    // A
    double sum_min;    // B
    double sum_max;    // C
    double sum_marginal; // probabilistic: the logarithms of the probabilities of the tuples' known values
    int compared;      // a reference network was compared
    int shd;           // the structural Hamming distance of the two networks' equivalence classes
    int additional;    // edges only in the evaluated network
    int missing;       // edges only in the reference network
    int reversed;      // edges in opposite directions
};

// Runs the whole evaluation and frees all it made. Returns 0 after the
// report has been written, or the code of the failure that ended it (already
// reported).
int ns_run(const NetscoreOptions* opts);

// Writes the report lines; the stream's error state tells of failures.
void ns_write_report(std::FILE* out, const NetscoreOptions* opts, const NetscoreFigures* figures);
