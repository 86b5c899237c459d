// Count sets: the joint tables of a list of attribute sets, counted from any
// slice of a table's records and added exactly, so that a table counted in
// one pass, while it is read, or in slices whose count sets are added later
// (on other threads or other machines) gives the same counts to the last
// bit, and the queries' figures made from them agree byte for byte.
//
// A count set names its attributes and their values by their texts: each
// attribute's values are kept in the order of their first appearance in
// the records counted. Adding a count set to another appends the values of
// the right one that the left one lacks, in their order, so that adding the
// count sets of consecutive slices from left to right (or in a tree whose
// every step keeps left before right) gives the value order of the whole
// table.
//
// The cells of a table hold, for every combination of its attributes'
// states (a value, or unknown), either the sum of the weights of the
// records with those states (COUNTSET_SUM) or their largest weight, 0 when
// none is larger (COUNTSET_MAX, for possibility degrees). Sums are exact:
// integers in units of 2^exponent held in 128 bits, one exponent per count
// set (the lowest bit of any weight counted, 0 for whole weights). A weight
// that is negative, or whose bits reach so far below the total that the
// total of all weights would need more than COUNTSET_SUM_BITS bits in these
// units, cannot be counted: the count set refuses it (CSET_INEXACT), it
// never rounds. Whole weights thus sum exactly up to 2^126.
//
// Tables of attribute sets that are part of another set of the list are
// not counted record by record: countset_finish derives them from the
// larger table by summing (or maximising) over the attributes it lacks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "modelkit/attset.h"
#include "modelkit/disttree.h"
#include "modelkit/figures.h"
#include "modelkit/jointcount.h"

// What the cells hold.
constexpr int COUNTSET_SUM = 0; // sums of weights
constexpr int COUNTSET_MAX = 1; // largest weights (possibility degrees)

// Sums stay below 2^COUNTSET_SUM_BITS units.
constexpr int COUNTSET_SUM_BITS = 126;
// Most attributes of one table, and most cells of all tables of a count set
// (the memory a job may take for them: 20 bytes a cell, and as much for
// each thread that counts).
constexpr int COUNTSET_MAX_ATTS = JOINT_MAX_ATTS;
constexpr long long COUNTSET_MAX_CELLS = 1LL << 24;

// Local results (never reported as they are).
constexpr int CSET_INEXACT = -1101;   // a weight that cannot be summed exactly (see above)
constexpr int CSET_TOO_LARGE = -1102; // the tables would have more than COUNTSET_MAX_CELLS cells
static_assert(err_local_code(CSET_INEXACT) && err_local_code(CSET_TOO_LARGE),
              "the count set's results must not be taken for error codes");

using CountCell = unsigned __int128;

// One attribute of a count set: its name and its values in order of first
// appearance; the code of value i in the cells is i + 1, code 0 is unknown.
struct CountSetAtt {
    std::string name;
    std::vector<std::string> values;
    std::unordered_map<std::string, int> index; // value text -> position in values
    int room = 0; // codes each table has room for along this attribute (at least values + 1)
};

// One table: the counts of a set of attributes (positions in the count
// set's list, ascending) by their codes, the first attribute the most
// significant digit, each digit running over room codes.
struct CountSetTable {
    int m = 0;
    int att[COUNTSET_MAX_ATTS] = {};
    long long stride[COUNTSET_MAX_ATTS] = {};
    long long cells = 0;
    std::vector<CountCell> sums;  // COUNTSET_SUM
    std::vector<double> maxima;   // COUNTSET_MAX
    std::vector<std::uint32_t> pending; // COUNTSET_SUM: records of the weight pending_units, not yet in sums
    int source = -1;              // the table it is derived from (countset_finish), -1: counted
};

struct CountSet {
    int kind = COUNTSET_SUM;
    bool whole_only = false;     // a weight that is no whole number, or a total of 2^53 or more, is CSET_INEXACT
    int exponent = 0;            // sums in units of 2^exponent
    long long records = 0;       // records counted
    CountCell total = 0;         // the sum of their weights, in units
    std::vector<CountSetAtt> atts;
    std::vector<CountSetTable> tables;
    std::unordered_map<std::string, int> att_index; // attribute name -> position in atts
    std::unordered_map<std::string, int> table_index; // the key of a table's attributes -> position in tables
    // The weight last converted and its units (the conversion is done once
    // per distinct weight in a row).
    double last_weight = 1;
    CountCell last_units = 1;
    int last_exponent = 0;
    // The records of one weight (most often all of them) are counted in 32
    // bits apart (the tables' pending cells) and added to the sums in bulk.
    CountCell pending_units = 0; // their units
    bool pending_set = false;    // pending_units is chosen (by the first record)
    long long pending_records = 0;
    // The counted tables as the counting of a record reads them; made again
    // when the tables move (valid when hot_owner is this count set).
    struct Hot {
        std::uint32_t* pending;
        CountCell* sums;
        double* maxima;
        int m;
        int att[COUNTSET_MAX_ATTS];
        long long stride[COUNTSET_MAX_ATTS];
    };
    std::vector<Hot> hot;
    // The tables of two attributes among them, for the records of the
    // pending weight: the pending cells and where a record's are.
    struct HotPair {
        std::uint32_t* pending;
        int a, b;
        int stride;
    };
    std::vector<HotPair> hot_pairs;
    struct HotTriple {
        std::uint32_t* pending;
        int a, b, c;
        int stride_a, stride_b;
    };
    std::vector<HotTriple> hot_triples;
    std::vector<Hot> hot_rest; // the other counted tables
    const CountSet* hot_owner = nullptr;
};

// Adds the pending records into the sums (countset_finish and the readers
// of the sums do it themselves).
void countset_flush(CountSet* cs);

// A new empty count set over the attributes (names, in this order) with the
// tables of the given attribute sets (positions in names; each set of 1 to
// COUNTSET_MAX_ATTS distinct attributes, in any order; a set given twice is
// one table). Returns 0, ERR_NO_MEMORY, or CSET_TOO_LARGE.
int countset_init(CountSet* cs, int kind, const std::vector<std::string>& names,
                  const std::vector<std::vector<int>>& sets);

// The code of a value of attribute a (its text), the value appended when it
// is new. Returns the code (>= 1), ERR_NO_MEMORY or CSET_TOO_LARGE.
int countset_value_code(CountSet* cs, int a, const char* text, std::size_t length);

// Counts one record: codes[a] is the code of attribute a (0: unknown), for
// every attribute of the count set; weight its weight. Returns 0 or
// CSET_INEXACT (nothing is then counted).
int countset_add_record(CountSet* cs, const int* codes, double weight);

// Adds `right` to `left` exactly (left's values first, right's new ones
// appended in their order). Both must have the same kind, attributes and
// tables (countset_same_shape). Returns 0, ERR_NO_MEMORY, CSET_TOO_LARGE or
// CSET_INEXACT (the sums would pass their range); left is then unusable.
int countset_add(CountSet* left, const CountSet& right);
// Whether two count sets have the same kind, attributes (names, in order)
// and tables.
bool countset_same_shape(const CountSet& a, const CountSet& b);

// Makes the cells of the counted tables (all zero); call after
// countset_plan_derived and before the first record. Returns 0 or
// ERR_NO_MEMORY.
int countset_alloc(CountSet* cs);

// Derives the tables that are part of a larger one (not counted record by
// record) from it. Called once, when the counting is complete.
void countset_finish(CountSet* cs);
// Whether table t is counted record by record (and not derived).
bool countset_counted(const CountSet& cs, int t);
// Makes the tables that are part of another table derived ones: they are
// not counted record by record but made by countset_finish (call before
// the first record).
void countset_plan_derived(CountSet* cs);

// The total weight of the records counted, as the nearest double.
double countset_total_weight(const CountSet& cs);

// The table over the attribute set given by positions (any order), or -1.
int countset_find_table(const CountSet& cs, const int* atts, int m);

// The figures of a query tree from the count set (after countset_finish):
// the tree's attributes must be nominal attributes whose names are the
// count set's, their values among the attribute's (by text), a table of
// the count set must hold exactly the tree's attributes, and the tree must
// have no nodes. The cells are those of the tree counted without spreading
// (probabilistic; spread: the weights of records with unknown values
// spread evenly over the values), or as a possibilistic tree counts them.
// Returns 0, -1 when memory is exhausted, or -2 when the count set has no
// table for the tree.
int countset_figures(const CountSet& cs, DistTree* tree, int spread, const QueryAsk& ask, QueryFigures* figures);

// --- partial files ------------------------------------------------------------
//
// A count set written to a file (doc/formats.md, "Partial count files"): a
// header line naming the format, its version and the writing program's
// version line, then the kind, the attributes with their values, the
// tables and their cells, all as text.

// The first word of a partial file.
constexpr const char* COUNTSET_FILE_MAGIC = "modelkit-partial";
constexpr int COUNTSET_FILE_VERSION = 1;

// Writes the count set (after countset_finish or before: derived tables are
// written as they stand). Returns 0, or ERR_WRITE when a write failed.
int countset_write(std::FILE* out, const CountSet& cs, const char* program_version);

// Reads a count set written by countset_write. Returns 0; ERR_NO_MEMORY;
// ERR_READ (the stream failed); or CSET_BAD_FILE with a message in *why
// ("line N: ..." of the fault: a file of another format or version, of
// another program version, truncated, or with a count that does not fit).
constexpr int CSET_BAD_FILE = -1103;
static_assert(err_local_code(CSET_BAD_FILE), "the count set's results must not be taken for error codes");
int countset_read(std::FILE* in, const char* program_version, CountSet* cs, std::string* why);
