// The result lines of depmeter in the three output formats.
#include "depmeter/results.h"

#include "modelkit/errcodes.h"
#include "modelkit/measures.h"
#include "modelkit/output.h"

namespace {

// The name of the i-th condition of a query tree in the order of the query
// (levels 0 .. m-2; level m-1 is B).
const char* condition_name(const void* tree, int i)
{
    // The cast relies on the tree that dm_write_result passes to out_list along with this
    // function.
    return static_cast<const DistTree*>(tree)->levels[i].attribute->name;
}

// Walks the levels from the last to the first, so the conditions come out in reverse query order:
// with m = 3 and levels C1, C2, B the line starts "I(A, B | C2, C1)".
void write_text(std::FILE* out, DistTree* tree, const ResultFormat& fmt, const QueryResult& r)
{
    int m = tree->cond_count;
    std::fputs("I(", out);
    out_name(out, tree->attribute->name);
    if (m >= 1) {
        std::fputs(", ", out);
        out_name(out, tree->levels[m - 1].attribute->name);
    }
    if (m >= 2) {
        std::fputs(" | ", out);
        out_name(out, tree->levels[m - 2].attribute->name);
    }
    // Level m-2 already follows the bar, so the rest starts at m-3; with fewer than two conditions
    // the loop does not run.
    for (int i = m - 3; i >= 0; i--) {
        std::fputs(", ", out);
        out_name(out, tree->levels[i].attribute->name);
    }
    std::fprintf(out, ") = %.*g;", fmt.digits, out_text_value(r.value));
    // Any test other than SIGNIF_G is labelled X^2.
    if (fmt.test != SIGNIF_NONE)
        std::fprintf(out, " %s = %.*g, df = %.0f, p = %.*g;", fmt.test == SIGNIF_G ? "G" : "X^2", fmt.digits,
                     out_text_value(r.signif.statistic), r.signif.df, fmt.digits, out_text_value(r.signif.p_value));
    std::fputc('\n', out);
}

} // namespace

QueryAsk dm_query_ask(int code, const double* params, const ResultFormat& fmt, double table_weight)
{
    return QueryAsk{code, params, fmt.test, fmt.format == OUT_TSV || fmt.format == OUT_JSON, table_weight};
}

int dm_query_result(DistTree* tree, int code, const double* params, const ResultFormat& fmt, double table_weight,
                    QueryResult* result)
{
    // Every negative result is reported as lack of memory.
    return query_figures(tree, dm_query_ask(code, params, fmt, table_weight), result) < 0 ? ERR_NO_MEMORY : 0;
}

void dm_write_result_header(std::FILE* out, const ResultFormat& fmt)
{
    // The order must match the out_ calls in dm_write_result; the test's keys stand last so that a
    // count of 6 cuts them off.
    static const char* const KEYS[] = {"measure", "a", "b", "conditions", "value", "weight",
                                       "statistic", "df", "p_value"};
    out_header(out, fmt.format, KEYS, fmt.test != SIGNIF_NONE ? 9 : 6);
}

void dm_write_result(std::FILE* out, DistTree* tree, const ResultFormat& fmt, const QueryResult& r)
{
    if (fmt.format == OUT_TEXT) {
        write_text(out, tree, fmt, r);
        return;
    }
    int m = tree->cond_count;
    OutRecord rec;
    out_begin(&rec, out, fmt.format);
    out_text(&rec, "measure", fmt.measure);
    out_text(&rec, "a", tree->attribute->name);
    // A tree without levels still writes an empty b, which keeps the later TSV columns in place.
    out_text(&rec, "b", m >= 1 ? tree->levels[m - 1].attribute->name : "");
    // Level m-1 is b, so m = 3 lists levels 0 and 1.
    out_list(&rec, "conditions", m >= 1 ? m - 1 : 0, condition_name, tree);
    out_number(&rec, "value", r.value);
    out_number(&rec, "weight", r.weight);
    // The same condition as in the header, so rows and header have equally many columns.
    if (fmt.test != SIGNIF_NONE) {
        out_number(&rec, "statistic", r.signif.statistic);
        out_number(&rec, "df", r.signif.df);
        out_number(&rec, "p_value", r.signif.p_value);
    }
    out_end(&rec);
}
