// Estimating the distributions of a network structure from a table.
#pragma once

#include "netkit/network.h"
#include "modelkit/tuples.h"

// A new network over the structure's attribute set with the structure's
// edges and distributions estimated from the table (over the same set; the
// structure's own distributions are not used):
// - probabilistic: every record adds its weight to the counts of its
//   attribute's and parents' values, a record with unknown values among them
//   spread evenly over their completions (the counting of the library's
//   distribution trees); each conditional distribution is then
//   (laplace + count) / (laplace * n + total), n the attribute's number of
//   values: the maximum likelihood estimate for laplace 0, netscore's Laplace
//   rule otherwise. A parent combination without records gets the uniform
//   distribution (the limit of the rule).
// - possibilistic: the table is reduced and closed under intersection, each
//   tuple weighted with its one-point coverage (the weight of the records
//   that agree with it, an unknown value agreeing with every value); the
//   degree of a combination of values of an attribute and its parents is the
//   largest coverage of a tuple with that combination, read against the
//   table's total weight (the network's total). With laplace > 0 the degrees
//   are written as (laplace + degree) / (laplace + total) against a total of
//   1, and a combination without records gets laplace / (laplace + total).
//   The table is changed (reduced, coverages added).
// What the counts of a family make of a record with unknown values among its
// attributes: spread it evenly over their completions (as above), or skip
// it, so that each family is counted from the records known on all its
// attributes (the available cases; a parent combination without such
// records gets the uniform distribution). Skipping is for probabilistic
// networks.
enum class FitMissing { SPREAD, SKIP };

// Weights so large that their sums could pass 2^127 (about 1.7e38) are
// scaled first by one power of two (laplace with them), which the estimates
// of both kinds do not change, so that every number of the fit is one that
// both network formats hold; a possibilistic network's total is then the
// scaled weight.
// Returns the network, or null when memory is exhausted.
Network* net_fit(const Network* structure, TupleTable* table, double laplace,
                 FitMissing missing = FitMissing::SPREAD);

// The building blocks of the fits: an empty tree of a structure node's
// attribute with its conditions in order, of the network's kind (null when
// memory is exhausted); and a probabilistic tree's counts turned into the
// estimates above (0, or -1 when memory is exhausted); its parameter count
// and total are then set anew (param_count 0, total -1, dist_total).
DistTree* fit_empty_tree(const DistTree* shape, int type);
int fit_normalise(DistTree* tree, double laplace);

// Where a fit with a work limit stopped: at a tuple whose completions over
// the unknown values of the distributions take more than the limit's steps
// (one step per completion and distribution), or in the closure of the
// coverages of a possibilistic fit (steps as in table_coverages_limited).
struct FitLimit {
    int tuple = -1;   // the tuple (from 0), or -1 for the closure
    double steps = 0; // the tuple's steps
};

// net_fit that checks the work of every tuple against limit before it
// counts anything. Returns 0 with the network in *out, ERR_NO_MEMORY, or
// ERR_WORK_LIMIT with *over telling where (the table may then be reduced).
int net_fit_limited(const Network* structure, TupleTable* table, double laplace, FitMissing missing, double limit,
                    Network** out, FitLimit* over);
