// Dependence measures: the table of measures (code, option names,
// descriptions and functions in both modes) from which the catalogue, the -!
// listing and the dispatch are derived, the evaluation driver over the
// condition instances of a query tree, and the measure functions.
//
// A new measure is one function (prob_measures.cpp or poss_measures.cpp)
// and one row of the table in catalogue.cpp.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "modelkit/disttree.h"

// Measure codes run from 0 to MEASURE_COUNT - 1; every code has a row.
constexpr int MEASURE_COUNT = 25;

// ln 2 to fifteen significant digits, as all measures use it.
constexpr double MEASURE_LN2 = 0.693147180559945;
// The "cannot be evaluated" result: a negative quiet NaN.
constexpr std::uint64_t MEASURE_NAN_BITS = 0xFFF8000000000000ULL;
inline double measure_nan() { return std::bit_cast<double>(MEASURE_NAN_BITS); }

// The present rows of a sparse condition instance: row r is row b[r] (in
// ascending order), its nonzero cells the columns a[start[r]] ..
// a[start[r + 1] - 1] (ascending) with the counts v[...].
struct SparseRows {
    int count;
    const int* b;
    const long long* start; // count + 1 entries
    const int* a;
    const double* v;
};

// One condition instance of a query: the B-by-A table of one combination
// of the conditions' values (of a tree, below a node of the last condition
// level B over the leaf level A), and its marginals. Its rows are dense
// (rows) or sparse (sparse, with room for one dense row in `row`, all 0
// between uses).
struct MeasureInstance {
    const double* const* rows; // nB rows of nA cells; a null row is missing (its cells are 0); null: sparse
    int nB, nA;
    double* mB;   // row marginals: sums (probabilistic) or maxima (possibilistic)
    double* mA;   // column marginals, likewise
    double* work; // nA values of working room for a measure
    double n;     // the total (sum) or height (maximum) of the table
    bool out_of_memory = false; // set by a measure that could not get working memory
    const SparseRows* sparse = nullptr;
    double* row = nullptr; // nA cells of room for a sparse row
};

// Calls row(b, cells) for every present row b of the instance, in order
// (ascending b; with `down`, descending).
template <class RowFn>
void for_each_row(const MeasureInstance& in, RowFn row, bool down = false)
{
    if (in.rows) {
        for (int i = 0; i < in.nB; ++i) {
            const int b = down ? in.nB - 1 - i : i;
            if (in.rows[b]) row(b, in.rows[b]);
        }
        return;
    }
    const SparseRows& s = *in.sparse;
    for (int i = 0; i < s.count; ++i) {
        const int r = down ? s.count - 1 - i : i;
        for (long long c = s.start[r]; c < s.start[r + 1]; ++c) in.row[s.a[c]] = s.v[c];
        row(s.b[r], static_cast<const double*>(in.row));
        for (long long c = s.start[r]; c < s.start[r + 1]; ++c) in.row[s.a[c]] = 0.0;
    }
}

// Calls cell(b, a, value) for every cell of the present rows, row by row.
template <class CellFn>
void for_each_cell(const MeasureInstance& in, CellFn cell)
{
    for_each_row(in, [&](int b, const double* cells) {
        for (int a = 0; a < in.nA; ++a) cell(b, a, cells[a]);
    });
}

// The counts of a query as flat cells, as the counting engine makes them
// from joint and dense tables: for every combination of the conditions'
// values (a mixed-radix number, the first condition the most significant
// digit) one condition instance, a block of nB rows of nA cells. A row
// whose cells are all 0 counts as missing.
struct QueryCells {
    int type;            // 0 probabilistic, otherwise possibilistic
    int nB, nA;          // the values of B and of A
    long long instances; // the product of the conditions' value counts (1 without conditions)
    const double* cells; // instances x nB x nA
};

// The counts of a query as the cells that occur (sparse counts), in cell
// order: instance i has the present rows first_row[i] .. first_row[i + 1]
// - 1, row r is row row_b[r] of its instance with the nonzero cells
// row_start[r] .. row_start[r + 1] - 1, cell c in column cell_a[c] with
// count cell_v[c]. A condition instance, a row or a cell that is not listed
// holds zeros.
struct QuerySparse {
    int type;            // 0 probabilistic, otherwise possibilistic
    int nB, nA;          // the values of B and of A
    long long instances; // listed instances
    const long long* first_row; // instances + 1
    const int* row_b;
    const long long* row_start; // rows + 1
    const int* cell_a;
    const double* cell_v;
};

// The condition instances of a query in cell order (the order of the
// mixed-radix numbers of the conditions' values), which is also the order
// of QueryCells: the instances of a tree are its B-level nodes reached from
// the root by ascending values, each once; a tree without condition levels
// above B has its root only. next(in, rows) makes `in` the next instance
// (with dense rows: the nB row pointers in `rows`, null for a missing row)
// and returns false after the last.
// The walk keeps its path in the levels' path fields and marks the B-level
// nodes it passed (their `paths` field); it leaves the tree's path reset.
class TreeInstances {
public:
    explicit TreeInstances(DistTree* tree);
    ~TreeInstances();
    TreeInstances(const TreeInstances&) = delete;
    TreeInstances& operator=(const TreeInstances&) = delete;
    int nB() const { return nB_; }
    int nA() const { return nA_; }
    bool next(MeasureInstance& in, const double** rows);
    // The next instance's B-level node, or null after the last.
    DistNode* next_node();

private:
    DistTree* tree_;
    int top_;        // the level whose node is on top of the path, -1: the walk is over
    int nB_, nA_;
    DistNode* list_; // without levels above B: the next node of the B level's list
};

class CellInstances {
public:
    explicit CellInstances(const QueryCells& cells) : cells_(cells) {}
    int nB() const { return cells_.nB; }
    int nA() const { return cells_.nA; }
    bool next(MeasureInstance& in, const double** rows);

private:
    QueryCells cells_;
    long long at_ = 0;
};

class SparseInstances {
public:
    explicit SparseInstances(const QuerySparse& counts) : counts_(counts) {}
    int nB() const { return counts_.nB; }
    int nA() const { return counts_.nA; }
    bool next(MeasureInstance& in, const double** rows);

private:
    QuerySparse counts_;
    SparseRows rows_{};
    long long at_ = 0;
};

// --- helpers of the measure functions ---

// Counts of any size. The formulas are homogeneous in the counts (the
// measures are scale-invariant or scale with the counts) and multiply up to
// five of them. Within [2^-COUNT_RANGE, 2^COUNT_RANGE) no product can leave
// the range of doubles and the counts are used as they are; an instance whose
// total (or height) lies outside is evaluated on its counts times
// 2^count_scale(n), which brings the total into [1, 2) exactly, and a result
// that scales with the counts is scaled back.
constexpr int COUNT_RANGE = 100;
inline int count_scale(double n)
{
    if (!(n > 0) || !std::isfinite(n)) return 0; // nothing to bring into range
    const int e = std::ilogb(n);
    return (e >= -COUNT_RANGE && e < COUNT_RANGE) ? 0 : -e;
}
// A count times 2^k.
struct CountScale {
    int k;
    double operator()(double x) const { return k ? std::scalbn(x, k) : x; }
};

// A quotient that is negative or not a number counts as no dependence.
inline double clamp_quotient(double q) { return q > 0 ? q : 0.0; }
// num / den, or 0 when den is not positive.
inline double ratio_or_zero(double num, double den) { return den <= 0 ? 0.0 : clamp_quotient(num / den); }

// The exponent of the weighted differences: its special values get their
// own arithmetic. The exponent is params[0]; 2 when no parameters are given.
enum class Exponent { One, Two, Other };
inline Exponent classify_exponent(double p)
{
    if (p == 1.0) return Exponent::One;
    if (p == 2.0) return Exponent::Two;
    return Exponent::Other;
}
inline double exponent_param(const double* params) { return params ? params[0] : 2.0; }

// The value of one measure on one instance whose marginals are filled in;
// params is the measure's parameter list (null: the defaults).
using MeasureFn = double (*)(MeasureInstance& in, const double* params);

// A measure in one mode: its name for option -e (null: not selectable), its
// description (null: none in this mode), its function (null: none) and its
// significance test (signif.h; SIGNIF_NONE: none has a known null
// distribution).
struct MeasureMode {
    const char* option;
    const char* text;
    MeasureFn eval;
    int test = 0; // SIGNIF_NONE
};

struct Measure {
    int code;
    MeasureMode prob; // probabilistic mode
    MeasureMode poss; // possibilistic mode
    const MeasureMode& in_mode(int mode) const { return mode == 0 ? prob : poss; }
};

// The row of a code; null outside 0 .. MEASURE_COUNT - 1.
const Measure* measure_find(int code);

// mode 0 is probabilistic, any other possibilistic.
const char* measure_name(int mode, int code); // the description, or "<unknown>"
int measure_code(int mode, const char* name); // the code of an option name, or -1
const char* measure_option(int mode, int code); // the option name of a code, or ""
void measure_print_list(std::FILE* out); // the listing text (standard output part)

// Fill in the marginals and n of an instance from its rows; return n.
double prob_marginals(MeasureInstance& in);
double poss_marginals(MeasureInstance& in);
// The weighted mean of the measure over the condition instances of the tree
// (taken in cell order);
// NaN (measure_nan) when the tree has no condition level or the measure does
// not exist in the tree's mode. When it could not get working memory the
// result is NaN and *out_of_memory (if given) is set to true.
double measure_eval(DistTree* tree, int code, const double* params, bool* out_of_memory = nullptr);
// measure_eval on the flat cells of a query; the same value as on a tree of
// the same counts.
double measure_eval_cells(const QueryCells& cells, int code, const double* params, bool* out_of_memory = nullptr);
// measure_eval on the sparse counts of a query.
double measure_eval_sparse(const QuerySparse& counts, int code, const double* params, bool* out_of_memory = nullptr);

// probabilistic measures
double eval_infgain(MeasureInstance& in, const double* params);
double eval_infsgr1(MeasureInstance& in, const double* params);
double eval_infsgr2(MeasureInstance& in, const double* params);
double eval_qigain(MeasureInstance& in, const double* params);
double eval_qisgr1(MeasureInstance& in, const double* params);
double eval_qisgr2(MeasureInstance& in, const double* params);
double eval_ginisym(MeasureInstance& in, const double* params);
double eval_wdiff(MeasureInstance& in, const double* params);
double eval_chi2(MeasureInstance& in, const double* params);
double eval_chi2nrm(MeasureInstance& in, const double* params);

// possibilistic measures
double nonspecificity(double* values, int count);
void sort_floats(double* values, int count);
double eval_spcgain(MeasureInstance& in, const double* params);
double eval_spcsgr1(MeasureInstance& in, const double* params);
double eval_spcsgr2(MeasureInstance& in, const double* params);
double eval_poss_wdiff(MeasureInstance& in, const double* params);
double eval_poss_chi2(MeasureInstance& in, const double* params);
double eval_mutspc(MeasureInstance& in, const double* params);
