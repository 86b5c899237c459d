// The figures of a counted query: the same steps on a tree, on flat cells
// and on sparse counts.
#include "modelkit/figures.h"

namespace {

// Counts is a tree pointer or a const reference, and the three functions must take exactly that
// type. On -1 the figures are only partly written: a failed test leaves value and weight already
// set.
template <class Counts>
int figures_of(Counts counts, int type, const QueryAsk& ask, QueryFigures* figures,
               double (*eval)(Counts, int, const double*, bool*), double (*case_weight)(Counts),
               int (*test)(Counts, int, Signif*))
{
    bool out_of_memory = false;
    figures->value = eval(counts, ask.code, ask.params, &out_of_memory);
    if (out_of_memory) return -1;
    // Type 0 sums the weight from its own counts; any other type takes the table's.
    figures->weight = !ask.weight ? 0.0 : type == 0 ? case_weight(counts) : ask.table_weight;
    // Set before the test, so that a reused struct keeps no earlier result when none is made.
    figures->signif = Signif{0.0, 0.0, 1.0};
    if (ask.test != SIGNIF_NONE && test(counts, ask.test, &figures->signif) != 0) return -1;
    return 0;
}

} // namespace

int query_figures(DistTree* tree, const QueryAsk& ask, QueryFigures* figures)
{
    return figures_of<DistTree*>(tree, tree->type, ask, figures, measure_eval, signif_case_weight, signif_eval);
}

int query_figures_cells(const QueryCells& cells, const QueryAsk& ask, QueryFigures* figures)
{
    // The reference type is spelled out because deduction from the argument would give plain
    // QueryCells, which conflicts with the functions' parameter type.
    return figures_of<const QueryCells&>(cells, cells.type, ask, figures, measure_eval_cells, signif_case_weight_cells,
                                         signif_eval_cells);
}

int query_figures_sparse(const QuerySparse& counts, const QueryAsk& ask, QueryFigures* figures)
{
    return figures_of<const QuerySparse&>(counts, counts.type, ask, figures, measure_eval_sparse,
                                          signif_case_weight_sparse, signif_eval_sparse);
}
