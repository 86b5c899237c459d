// Significance tests of independence on counted query trees. The chi-squared
// distribution function comes from Boost.Math; its error policy is set to
// return NaN instead of throwing.
#include "modelkit/signif.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include <boost/math/distributions/chi_squared.hpp>

#include "modelkit/measures.h"

namespace {

using Policy = boost::math::policies::policy<
    boost::math::policies::domain_error<boost::math::policies::ignore_error>,
    boost::math::policies::pole_error<boost::math::policies::ignore_error>,
    boost::math::policies::overflow_error<boost::math::policies::ignore_error>,
    boost::math::policies::underflow_error<boost::math::policies::ignore_error>,
    boost::math::policies::evaluation_error<boost::math::policies::ignore_error>,
    boost::math::policies::rounding_error<boost::math::policies::ignore_error>,
    boost::math::policies::indeterminate_result_error<boost::math::policies::ignore_error>>;

// Row sums (nB entries) and column sums (nA entries) of one condition
// instance, in double precision; returns the instance total.
double instance_sums(const MeasureInstance& in, double* row, double* col)
{
    for (int a = 0; a < in.nA; ++a) col[a] = 0.0;
    for (int b = 0; b < in.nB; ++b) row[b] = 0.0;
    double total = 0.0;
    for_each_row(in, [&](int b, const double* cells) {
        for (int a = 0; a < in.nA; ++a) {
            row[b] += cells[a];
            col[a] += cells[a];
        }
        total += row[b];
    });
    return total;
}

int positive_count(const double* sums, int count)
{
    int n = 0;
    for (int i = 0; i < count; ++i) n += sums[i] > 0;
    return n;
}

// The statistic of one instance with the sums above and total n. Both
// statistics scale with the counts: they are formed from the counts brought
// into range by a power of two (count_scale) and scaled back.
double instance_statistic(const MeasureInstance& in, const double* row, const double* col, double n, int test)
{
    const CountScale s{count_scale(n)};
    const double total = s(n);
    double sum = 0.0;
    for_each_row(in, [&](int b, const double* cells) {
        const double r = s(row[b]);
        if (!(r > 0)) return; // an empty row
        for (int a = 0; a < in.nA; ++a) {
            const double c = s(col[a]);
            if (!(c > 0)) continue;
            double e = r * c / total;
            double x = s(cells[a]);
            if (test == SIGNIF_G) {
                if (x > 0) sum += x * std::log(x / e);
            } else {
                double d = x - e;
                sum += d * d / e;
            }
        }
    });
    return std::scalbn(test == SIGNIF_G ? 2.0 * sum : sum, -s.k);
}

// The statistic and degrees of freedom summed over the instances of the
// source (a TreeInstances or CellInstances). Returns 0, or -1 when memory is
// exhausted (result unchanged).
template <class Instances>
int eval_test(Instances& source, int test, Signif* result)
{
    const int nB = source.nB(), nA = source.nA();
    void* block = std::calloc(1, sizeof(double*) * static_cast<std::size_t>(nB) +
                                     sizeof(double) * (static_cast<std::size_t>(nB) + 2 * static_cast<std::size_t>(nA) + 1));
    if (!block) return -1;
    const double** rows = static_cast<const double**>(block);
    double* row = reinterpret_cast<double*>(rows + nB);
    double* col = row + nB;
    MeasureInstance in{rows, nB, nA, row, col, nullptr, 0.0};
    in.row = col + nA;
    double statistic = 0.0, df = 0.0;
    while (source.next(in, rows)) {
        double n = instance_sums(in, row, col);
        if (!(n > 0)) continue;
        int r = positive_count(row, nB), c = positive_count(col, nA);
        if (r < 2 || c < 2) continue; // independent by construction
        statistic += instance_statistic(in, row, col, n, test);
        df += static_cast<double>(r - 1) * (c - 1);
    }
    std::free(block);
    // The G terms sum to a non-negative value; rounding may leave a trace
    // below 0.
    if (statistic < 0) statistic = 0.0;
    result->statistic = statistic;
    result->df = df;
    result->p_value = signif_p_value(statistic, df);
    return 0;
}

} // namespace

int signif_test(int mode, int code)
{
    const Measure* m = measure_find(code);
    return m ? m->in_mode(mode).test : SIGNIF_NONE;
}

int signif_eval(DistTree* tree, int test, Signif* result)
{
    if (tree->cond_count <= 0) {
        *result = {0.0, 0.0, signif_p_value(0.0, 0.0)};
        return 0;
    }
    TreeInstances instances(tree);
    return eval_test(instances, test, result);
}

int signif_eval_cells(const QueryCells& cells, int test, Signif* result)
{
    CellInstances instances(cells);
    return eval_test(instances, test, result);
}

int signif_eval_sparse(const QuerySparse& counts, int test, Signif* result)
{
    SparseInstances instances(counts);
    return eval_test(instances, test, result);
}

double signif_p_value(double statistic, double df)
{
    if (std::isnan(statistic) || std::isnan(df) || statistic < 0 || df < 0)
        return std::numeric_limits<double>::quiet_NaN();
    if (df == 0 || statistic == 0) return 1.0;
    if (std::isinf(statistic)) return 0.0;
    boost::math::chi_squared_distribution<double, Policy> dist(df);
    return boost::math::cdf(boost::math::complement(dist, statistic));
}

double signif_case_weight(DistTree* tree)
{
    double total = 0.0;
    if (tree->cond_count < 0) return total;
    if (tree->cond_count == 0) { // a single leaf level
        const DistLevel& leaves = tree->levels[0];
        for (DistNode* leaf = leaves.nodes; leaf; leaf = leaf->next)
            for (int a = 0; a < leaves.count; ++a) total += dist_counts(leaf)[a];
        return total;
    }
    TreeInstances instances(tree);
    while (DistNode* node = instances.next_node()) {
        DistNode** rows = dist_children(node);
        for (int b = 0; b < instances.nB(); ++b)
            if (rows[b])
                for (int a = 0; a < instances.nA(); ++a) total += dist_counts(rows[b])[a];
    }
    return total;
}

double signif_case_weight_cells(const QueryCells& cells)
{
    double total = 0.0;
    const std::size_t n = static_cast<std::size_t>(cells.instances) * static_cast<std::size_t>(cells.nB) *
                          static_cast<std::size_t>(cells.nA);
    for (std::size_t c = 0; c < n; ++c) total += cells.cells[c];
    return total;
}

double signif_case_weight_sparse(const QuerySparse& counts)
{
    double total = 0.0;
    const long long cells = counts.row_start[counts.first_row[counts.instances]];
    for (long long c = 0; c < cells; ++c) total += counts.cell_v[c];
    return total;
}
