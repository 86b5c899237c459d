// The figures of a counted query: the value of a measure, the weight of the
// cases it was counted from and, if asked, a test of significance; of a
// query tree or of the flat cells of a query (the same figures for the same
// counts).
#pragma once

#include "modelkit/disttree.h"
#include "modelkit/measures.h"
#include "modelkit/signif.h"

// What is asked of every query of a batch.
struct QueryAsk {
    int code;            // the measure
    const double* params; // its parameters (null: the defaults)
    int test;            // SIGNIF_NONE, or the test to make
    bool weight;         // whether the weight is wanted
    double table_weight; // the weight of a possibilistic query (which counts every case): the table's
};

struct QueryFigures {
    double value;  // the measure (NaN: cannot be evaluated)
    double weight; // the weight of the cases the query was counted from (0 when not asked)
    Signif signif; // with a test only; otherwise {0, 0, 1}
};

// The figures of a counted query tree, of its flat cells or of its sparse
// counts. Return 0, or
// -1 when memory is exhausted.
int query_figures(DistTree* tree, const QueryAsk& ask, QueryFigures* figures);
int query_figures_cells(const QueryCells& cells, const QueryAsk& ask, QueryFigures* figures);
int query_figures_sparse(const QuerySparse& counts, const QueryAsk& ask, QueryFigures* figures);
