// Expectation-maximisation of a network's distributions: records sampled
// from alarm with a fifth of their values unknown; the log-likelihood of
// the known values never decreases from one iteration to the next, and the
// fit comes closer to the true distributions than spreading the unknown
// values evenly or counting only the records known on a family.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "netkit/fit.h"
#include "netkit/fitem.h"
#include "netkit/sample.h"
#include "network_test_util.h"
#include "tests/support/run_program.h"

namespace {

// The mean absolute difference of the two networks' probabilities over
// every value of every attribute and every combination of its parents'
// values (both over the same attributes).
double mean_abs_error(const Network* a, const Network* b)
{
    std::vector<AttValue> v(static_cast<std::size_t>(a->att_count));
    double sum = 0;
    long long n = 0;
    for (int i = 0; i < a->att_count; i++) {
        const DistTree* ta = a->nodes[i].tree;
        const DistTree* tb = b->nodes[i].tree;
        std::vector<int> atts{i};
        for (int j = 0; j < ta->cond_count; j++) atts.push_back(ta->levels[j].attribute->index);
        for (int k : atts) v[static_cast<std::size_t>(k)].n = 0;
        for (bool more = true; more;) {
            sum += std::fabs(dist_eval_values(ta, v.data()) - dist_eval_values(tb, v.data()));
            n++;
            more = false;
            for (std::size_t j = atts.size(); j-- > 0;) {
                AttValue& x = v[static_cast<std::size_t>(atts[j])];
                if (++x.n < a->nodes[atts[j]].att->valcnt) {
                    more = true;
                    break;
                }
                x.n = 0;
            }
        }
    }
    return sum / static_cast<double>(n);
}

void record(int iteration, double loglik, void* context)
{
    auto* logliks = static_cast<std::vector<double>*>(context);
    EXPECT_EQ(static_cast<int>(logliks->size()) + 1, iteration);
    logliks->push_back(loglik);
}

TEST(NetFitEm, LikelihoodRisesAndTheFitBeatsSpreadingAndSkipping)
{
    ReadNet truth(read_file(SOURCE_ROOT "/examples/bif/alarm.bif"));
    ASSERT_NE(truth.net, nullptr) << truth.err;
    ASSERT_EQ(net_eval_ready(truth.net), 0);
    ScratchDir dir;
    const std::string tab = dir.path("alarm.tab");
    std::FILE* out = std::fopen(tab.c_str(), "w");
    ASSERT_NE(out, nullptr);
    SampleSettings settings;
    settings.count = 20000;
    settings.seed = 11;
    settings.unknown = 0.2;
    SampleProblem problem;
    ASSERT_EQ(sample_write(out, truth.net, settings, &problem), 0);
    std::fclose(out);

    TableReader* reader = reader_create();
    ASSERT_EQ(reader_open(reader, nullptr, tab.c_str()), 0);
    TupleTable* table = table_create("table", truth.set, tuple_delete);
    ASSERT_EQ(table_read(table, reader, READ_HEADER | READ_KNOWN_ONLY | READ_FIXED_VALUES, 0, 0), 0);
    reader_delete(reader, 1);
    ASSERT_EQ(table_count(table), 20000);

    std::vector<double> logliks;
    EmSettings em;
    em.progress = record;
    em.context = &logliks;
    em.tol = 1e-7;
    Network* fitted = nullptr;
    EmResult result;
    ASSERT_EQ(net_fit_em(truth.net, table, em, &fitted, &result), 0);
    ASSERT_GE(logliks.size(), 3u);
    for (std::size_t k = 1; k < logliks.size(); k++)
        if (std::isfinite(logliks[k - 1])) {
            EXPECT_GE(logliks[k], logliks[k - 1] - 1e-9 * std::fabs(logliks[k - 1])) << "iteration " << k + 1;
        }
    EXPECT_EQ(result.iterations, static_cast<int>(logliks.size()));
    EXPECT_EQ(result.impossible, 0);

    // Spreading evenly (net_fit) and counting the records known on each
    // family (no iteration) against the truth.
    EmSettings none = em;
    none.max_iter = 0;
    none.progress = nullptr;
    Network* skipped = nullptr;
    ASSERT_EQ(net_fit_em(truth.net, table, none, &skipped, &result), 0);
    Network* spread = net_fit(truth.net, table, 0);
    ASSERT_NE(spread, nullptr);
    const double e_em = mean_abs_error(fitted, truth.net);
    const double e_skip = mean_abs_error(skipped, truth.net);
    const double e_spread = mean_abs_error(spread, truth.net);
    std::printf("mean absolute error: em %.5f, skip %.5f, spread %.5f (%zu iterations)\n", e_em, e_skip, e_spread,
                logliks.size());
    EXPECT_LT(e_em, e_skip);
    EXPECT_LT(e_em, e_spread);

    // The first iterations on one thread and on all give the same network.
    EmSettings one = em, all = em;
    one.threads = 1;
    one.max_iter = all.max_iter = 2;
    one.progress = all.progress = nullptr;
    Network* single = nullptr;
    Network* many = nullptr;
    ASSERT_EQ(net_fit_em(truth.net, table, one, &single, &result), 0);
    ASSERT_EQ(net_fit_em(truth.net, table, all, &many, &result), 0);
    EXPECT_EQ(mean_abs_error(single, many), 0);
    net_delete(many);
    net_delete(single);
    net_delete(spread);
    net_delete(skipped);
    net_delete(fitted);
    table_delete(table);
}

} // namespace
