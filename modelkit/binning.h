// Binning of numeric columns (the programs' --bins): a nominal attribute
// whose values all read as numbers, and that has more distinct values than
// bins, gets the bins as its values, named by their bounds ("[22,28)"), and
// every tuple of the table the bin of its value.
#pragma once

#include <string>
#include <vector>

#include "modelkit/attset.h"
#include "modelkit/tuples.h"

constexpr int BIN_FREQUENCY = 1; // "N": N bins of about equal weight
constexpr int BIN_WIDTH = 2;     // "N:width": N bins of equal width between the smallest and largest value
constexpr int BIN_EDGES = 3;     // "e0,e1,...,ek": the bins [e0,e1), ..., [ek-1,ek]

struct BinRule {
    int kind = 0;
    int count = 0;             // the number of bins (BIN_EDGES: k)
    std::vector<double> edges; // BIN_EDGES: increasing bounds, at least two
};

// Reads the text of --bins: a whole number N >= 1, "N:width", or two or
// more increasing finite numbers separated by commas. False for any other
// text.
bool bin_parse(const char* text, BinRule* rule);

// Bins the attributes of the table's set that candidate flags (by index;
// an index beyond it is no candidate) when all their values read as finite
// numbers and they have more values than rule.count. Equal-frequency bins
// take whole values, so that a value's cases are never split (a very
// frequent value can leave fewer bins); width and edge bins that no value
// falls into are left out, and values below the first edge or above the
// last get bins of their own ("(-inf,e0)", "(ek,inf)"). The bins are the
// attribute's values in increasing order, the last one closed ("[41,80]").
// For each attribute binned, names receives its bins' names. Returns the
// number of attributes binned, or ERR_NO_MEMORY.
int table_bin_numeric(TupleTable* table, const BinRule& rule, const std::vector<char>& candidate,
                      std::vector<std::pair<int, std::vector<std::string>>>* binned);
