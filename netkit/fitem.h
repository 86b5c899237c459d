// Fitting the distributions of a probabilistic network to a table with
// unknown values by expectation-maximisation: the maximum likelihood fit
// of the known values.
#pragma once

#include "netkit/network.h"
#include "modelkit/tuples.h"

struct EmSettings {
    double laplace = 0;   // the Laplace correction of every estimate (net_fit's rule)
    double tol = 1e-6;    // stop when the log-likelihood grows by less than tol times its size
    int max_iter = 100;   // at most this many iterations
    double limit = 1e9;   // the largest table of one record's elimination, in entries
    int threads = 0;      // the threads of the expectations (0: the usable cores)
    // Called after every iteration with its number (from 1) and the
    // log-likelihood of the known values under the network it started from
    // (-infinity while that network gives some record probability 0).
    void (*progress)(int iteration, double loglik, void* context) = nullptr;
    void* context = nullptr;
};

struct EmResult {
    int iterations = 0;   // iterations run
    double loglik = 0;    // the log-likelihood of the known values under the result
    double impossible = 0; // the weight of the records whose known values the result gives probability 0
    bool converged = false; // stopped by tol, not by max_iter
};

// Results of net_fit_em besides 0.
constexpr int EM_LIMIT = 1; // a record's elimination would pass settings.limit

// A new network with the structure's edges (a probabilistic structure,
// sorted) and distributions fitted to the table: it starts from the counts
// of the records known on all of each family's attributes, then every
// iteration counts each record's weight into every family by the
// probabilities of the completions of its unknown values there given its
// known values (the expectation, under the network of the iteration before),
// and estimates the distributions from these counts as net_fit does (the
// maximisation). A record whose known values the network of an iteration
// gives probability 0 is spread evenly in that iteration. Returns 0,
// EM_LIMIT or ERR_NO_MEMORY; *out is the new network on 0.
int net_fit_em(const Network* structure, const TupleTable* table, const EmSettings& settings, Network** out,
               EmResult* result);
