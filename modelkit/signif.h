// Significance of a query: the test statistic of independence of A and B
// given the conditions (the G statistic or Pearson's X^2, summed over the
// condition instances), its degrees of freedom and its p-value from the
// chi-squared distribution; and the weight of the cases a query was counted
// from.
#pragma once

#include "modelkit/disttree.h"
#include "modelkit/measures.h"

// The tests. A measure has the test of its family (signif_test).
constexpr int SIGNIF_NONE = 0;
constexpr int SIGNIF_G = 1;       // G = 2 sum n ln(n / E)
constexpr int SIGNIF_PEARSON = 2; // X^2 = sum (n - E)^2 / E

// The test of a measure code in a mode (0 probabilistic), as the table of
// measures gives it: the G test for the information gain family (codes 1,
// 4, 5), Pearson's for the chi^2 family (16, 17), SIGNIF_NONE for every
// other measure and in possibilistic mode.
int signif_test(int mode, int code);

// The outcome of a test.
struct Signif {
    double statistic; // G or X^2, summed over the condition instances
    double df;        // adjusted degrees of freedom (see signif_eval)
    double p_value;   // P(chi^2(df) >= statistic); 1 when df is 0
};

// Tests a counted probabilistic query tree (levels C1 .. Cm, B, A) with the
// test `test` (SIGNIF_G or SIGNIF_PEARSON). Every condition instance (a node
// of the B level) with a positive total contributes its statistic, computed
// in double precision from the counts (the instances taken in cell order)
// with the expected counts
// E = row sum * column sum / total, and (r - 1)(c - 1) degrees of freedom,
// r and c its numbers of rows and columns with a positive sum: empty rows,
// columns and instances count no degrees of freedom. An instance with one
// such row or column contributes nothing. Returns 0, or -1 when memory is
// exhausted (result unchanged).
int signif_eval(DistTree* tree, int test, Signif* result);
// signif_eval on the flat cells of a probabilistic query.
int signif_eval_cells(const QueryCells& cells, int test, Signif* result);
int signif_eval_sparse(const QuerySparse& counts, int test, Signif* result);

// The upper tail P(chi^2(df) >= statistic) of the chi-squared distribution;
// 1 for df 0 and a statistic that is not positive, NaN for arguments
// outside its domain (a negative or NaN df or statistic).
double signif_p_value(double statistic, double df);

// The weight of the cases counted into a probabilistic query tree: the sum
// of all its counts, accumulated in double precision in cell order.
double signif_case_weight(DistTree* tree);
double signif_case_weight_cells(const QueryCells& cells);
double signif_case_weight_sparse(const QuerySparse& counts);
