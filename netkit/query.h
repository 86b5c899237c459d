// Questions to a network: the distribution of some attributes given the
// values of others (the evidence), the most probable assignment of some
// attributes (MAP: the others summed out) or of all that are not evidence
// (MPE), exactly, by variable elimination.
//
// A probabilistic network answers with probabilities given the evidence:
// the joint degrees of the query attributes and the evidence, the others
// summed out, divided by the probability of the evidence. A possibilistic
// network answers with degrees given the evidence by max-min elimination:
// the largest degree (the minimum over the nodes) of the completions with
// the query values and the evidence, divided by the degree of the evidence.
// The elimination order is greedy, by the smallest table: each step takes
// the variable whose elimination spans the fewest entries (min-weight).
#pragma once

#include <string>
#include <vector>

#include "netkit/network.h"

// One query, parsed against a network: the attributes asked for and the
// evidence, by attribute index (and value id).
struct NetQuery {
    std::vector<int> targets;
    std::vector<int> evidence_atts;
    std::vector<int> evidence_values;
};

// What is asked of a query.
enum class QueryKind {
    POSTERIOR, // the distribution of the query attributes given the evidence
    MAP,       // their most probable assignment (the other attributes summed out)
    MPE,       // the most probable assignment of all non-evidence attributes
};

// The answer: the attributes of the table (attribute indexes, the query's
// order: for MPE every attribute that is not evidence, in the set's order)
// and their value combinations, the last attribute counting fastest, each
// with its degree given the evidence. A MAP or MPE answer has one row: the
// values chosen (one id per attribute) and their degree.
struct QueryAnswer {
    std::vector<int> atts;
    std::vector<std::vector<int>> rows; // value ids, one per attribute of atts
    std::vector<double> degrees;        // one per row
    double evidence = 1;                // the probability (degree) of the evidence
};

// Results of the query operations besides 0.
constexpr int QUERY_IMPOSSIBLE = 1; // the evidence has probability (degree) 0: no answer
constexpr int QUERY_LIMIT = 2;      // a table of the elimination would exceed the limit
static_assert(err_local_code(QUERY_IMPOSSIBLE) && err_local_code(QUERY_LIMIT),
              "the query operations' results must not be taken for error codes");

// Parses the text "X, Y | A=a, B=b" (the bar and the evidence may be left
// out; names and values as in descriptions, in double quotes where they
// hold blanks, commas, bars or equal signs). An attribute may be asked for
// and be evidence at once. On failure returns false and sets *error to the
// reason and *column to the column (from 1) where it was found.
bool query_parse(const Network* net, const char* text, NetQuery* query, std::string* error, int* column);

// The query text in the canonical form "X, Y | A=a, B=b" (names quoted
// where they need it).
std::string query_text(const Network* net, const NetQuery& query);

// Answers the query: 0, QUERY_IMPOSSIBLE, QUERY_LIMIT (limit bounds the
// entries of any one table of the elimination), or ERR_NO_MEMORY. The
// network must be ready (net_eval_ready); it is not changed, so threads
// may answer queries on one network at once.
int net_query(const Network* net, const NetQuery& query, QueryKind kind, double limit, QueryAnswer* answer);
