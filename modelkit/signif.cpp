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
double instance_sums(DistNode* node, int nB, int nA, double* row, double* col)
{
    DistNode** rows = dist_children(node);
    for (int a = 0; a < nA; ++a) col[a] = 0.0;
    double total = 0.0;
    for (int b = 0; b < nB; ++b) {
        row[b] = 0.0;
        if (!rows[b]) continue;
        const auto* cells = dist_counts(rows[b]);
        for (int a = 0; a < nA; ++a) {
            row[b] += cells[a];
            col[a] += cells[a];
        }
        total += row[b];
    }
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
double instance_statistic(DistNode* node, int nB, int nA, const double* row, const double* col,
                          double n, int test)
{
    const CountScale s{count_scale(n)};
    const double total = s(n);
    DistNode** rows = dist_children(node);
    double sum = 0.0;
    for (int b = 0; b < nB; ++b) {
        const double r = s(row[b]);
        if (!(r > 0)) continue; // a missing or empty row
        const auto* cells = dist_counts(rows[b]);
        for (int a = 0; a < nA; ++a) {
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
    }
    return std::scalbn(test == SIGNIF_G ? 2.0 * sum : sum, -s.k);
}

} // namespace

int signif_test(int mode, int code)
{
    const Measure* m = measure_find(code);
    return m ? m->in_mode(mode).test : SIGNIF_NONE;
}

int signif_eval(DistTree* tree, int test, Signif* result)
{
    double statistic = 0.0, df = 0.0;
    if (tree->cond_count > 0) {
        const DistLevel& blevel = tree->levels[tree->cond_count - 1];
        const int nB = blevel.count, nA = tree->levels[tree->cond_count].count;
        double* sums = static_cast<double*>(std::malloc(sizeof(double) * (nB + nA + 1)));
        if (!sums) return -1;
        double *row = sums, *col = sums + nB;
        for (DistNode* node = blevel.nodes; node; node = node->next) {
            double n = instance_sums(node, nB, nA, row, col);
            if (!(n > 0)) continue;
            int r = positive_count(row, nB), c = positive_count(col, nA);
            if (r < 2 || c < 2) continue; // independent by construction
            statistic += instance_statistic(node, nB, nA, row, col, n, test);
            df += static_cast<double>(r - 1) * (c - 1);
        }
        std::free(sums);
    }
    // The G terms sum to a non-negative value; rounding may leave a trace
    // below 0.
    if (statistic < 0) statistic = 0.0;
    result->statistic = statistic;
    result->df = df;
    result->p_value = signif_p_value(statistic, df);
    return 0;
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
    if (tree->cond_count < 0) return 0.0;
    const DistLevel& leaves = tree->levels[tree->cond_count];
    double total = 0.0;
    for (DistNode* leaf = leaves.nodes; leaf; leaf = leaf->next) {
        const auto* cells = dist_counts(leaf);
        for (int a = 0; a < leaves.count; ++a) total += cells[a];
    }
    return total;
}
