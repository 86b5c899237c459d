// The evaluation of a table on several threads: every tuple's results, bit
// for bit, and the order they are handed on in are those of one thread and
// of the evaluation on the attributes' own instances; a pass that is ended
// early stops at the tuple that ended it.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "network_test_util.h"
#include "netkit/possindex.h"
#include "netkit/coverage.h"
#include "netkit/tableeval.h"
#include "modelkit/threads.h"

namespace {

// count tuples over the network's attributes, each value unknown with
// probability unknown_share, fractional weights.
TupleTable* random_table(const ParsedNet& p, std::mt19937& rng, int count, double unknown_share)
{
    TupleTable* table = table_create("t", p.set, tuple_delete);
    std::uniform_real_distribution<double> u(0, 1);
    for (int i = 0; i < count; i++) {
        Tuple* t = tuple_create(p.set, 0);
        for (int k = 0; k < attset_count(p.set); k++) {
            Attribute* a = attset_att(p.set, k);
            t->values[k].n = u(rng) < unknown_share ? NULL_NOMINAL : static_cast<int>(rng() % static_cast<unsigned>(a->valcnt));
        }
        t->weight = t->second_weight = 0.25 + static_cast<double>(rng() % 1000) / 7;
        table_add(table, t);
    }
    return table;
}

// A random network, ready for evaluation, and a random table over it; the
// table is null when the network could not be read.
struct Case {
    ParsedNet p;
    TupleTable* table = nullptr;

    Case(std::mt19937& rng, int n, bool poss, int count, double unknown_share)
    {
        parse_net(p, random_net(rng, n, poss), NET_ANYTYPE);
        if (p.net && net_eval_ready(p.net) == 0) table = random_table(p, rng, count, unknown_share);
    }
    Case(const Case&) = delete;
    Case& operator=(const Case&) = delete;
    ~Case()
    {
        if (table) table_delete(table);
    }
};

struct Visited {
    std::vector<int> order;
    std::vector<TupleEval> evals;
    int stop_at = -1; // the tuple whose visit ends the pass
};

int keep(int i, const TupleEval& e, void* context)
{
    Visited* v = static_cast<Visited*>(context);
    v->order.push_back(i);
    v->evals.push_back(e);
    return i == v->stop_at ? -77 : 0;
}

void expect_same_bits(const TupleEval& a, const TupleEval& b, bool data, int i)
{
    EXPECT_EQ(std::memcmp(&a.net, &b.net, sizeof a.net), 0) << "tuple " << i;
    if (data) {
        EXPECT_EQ(std::memcmp(&a.data, &b.data, sizeof a.data), 0) << "tuple " << i;
    }
    EXPECT_EQ(std::memcmp(&a.work, &b.work, sizeof a.work), 0) << "tuple " << i;
    EXPECT_EQ(a.announced, b.announced) << "tuple " << i;
    EXPECT_EQ(a.result, b.result) << "tuple " << i;
    EXPECT_EQ(a.weight, b.weight) << "tuple " << i;
}

Visited run(const TableEvalJob& job, int threads, int stop_at = -1)
{
    TableEvalJob j = job;
    j.threads = threads;
    Visited v;
    v.stop_at = stop_at;
    int r = ns_eval_table(j, keep, &v);
    EXPECT_EQ(r, stop_at >= 0 ? -77 : 0);
    return v;
}

// The job on several numbers of threads (0: as many as it chooses) gives
// the results of one thread, in the same order.
void expect_as_on_one_thread(const TableEvalJob& job, const Visited& one, bool data)
{
    for (int threads : {2, 3, 15, 0}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        Visited many = run(job, threads);
        ASSERT_EQ(many.order, one.order);
        for (std::size_t i = 0; i < one.evals.size(); i++)
            expect_same_bits(many.evals[i], one.evals[i], data, static_cast<int>(i));
    }
    // Threads that cannot be started (none, or only one of seven) leave
    // their chunks to the others.
    for (int fail : {0, 1}) {
        SCOPED_TRACE("starts fail after " + std::to_string(fail));
        threads_fail_after(fail);
        Visited few = run(job, 8);
        threads_fail_after(-1);
        ASSERT_EQ(few.order, one.order);
        for (std::size_t i = 0; i < one.evals.size(); i++)
            expect_same_bits(few.evals[i], one.evals[i], data, static_cast<int>(i));
    }
}

// Probabilistic and possibilistic networks, tuples with many unknown values
// (elimination and enumeration), a work limit and announcements that some
// tuples reach: the same results on 1, 2, 3, 15 threads as tuple by tuple
// on the attributes' instances.
TEST(TableEval, AnyNumberOfThreadsGivesTheSameResults)
{
    std::mt19937 rng(23);
    for (int round = 0; round < 4; round++) {
        const bool poss = round % 2 == 1;
        const int n = 12 + round;
        SCOPED_TRACE("round " + std::to_string(round));
        Case c(rng, n, poss, 600 + 200 * round, 0.45);
        ASSERT_NE(c.table, nullptr) << c.p.err;
        const Network* net = c.p.net;
        const TupleTable* table = c.table;
        TableEvalJob job{net, table, table_count(table), nullptr, 400, 100, 0};
        Visited one = run(job, 1);
        ASSERT_EQ(one.evals.size(), static_cast<std::size_t>(table_count(table)));
        int limited = 0, announced = 0;
        for (int i = 0; i < table_count(table); i++) {
            ASSERT_EQ(one.order[static_cast<std::size_t>(i)], i);
            tuple_to_instances(table_tuple(table, i));
            NetEvalLimits lim;
            lim.steps = job.steps;
            lim.announce_from = job.announce_from;
            double told = 0;
            lim.context = &told;
            lim.announce = [](double steps, void* context) { *static_cast<double*>(context) = steps; };
            TupleEval want{};
            want.net = DegreeSummary{};
            want.result = net_eval_summary(c.p.net, &want.net, &lim, &want.work);
            want.announced = told;
            want.weight = table_tuple(table, i)->weight;
            const TupleEval& got = one.evals[static_cast<std::size_t>(i)];
            if (got.result == 0) {
                expect_same_bits(got, want, false, i);
            } else {
                EXPECT_EQ(got.result, want.result);
            }
            limited += got.result == NET_EVAL_LIMIT;
            announced += got.announced > 0;
        }
        EXPECT_GT(limited, 0);
        EXPECT_GT(announced, 0);
        expect_as_on_one_thread(job, one, false);
    }
}

// With the coverage index: the data's summaries of possindex_summary, on
// any number of threads.
TEST(TableEval, CoverageSummariesOnThreads)
{
    std::mt19937 rng(29);
    Case c(rng, 8, true, 3000, 0.1);
    ASSERT_NE(c.table, nullptr) << c.p.err;
    TupleTable* table = c.table;
    int m = table_reduce(table);
    ASSERT_EQ(table_coverages(table, 1), 0);
    PossIndex* index = possindex_create(table);
    ASSERT_NE(index, nullptr);
    TableEvalJob job{c.p.net, table, m, index, 1e9, 1e8, 0};
    Visited one = run(job, 1);
    ASSERT_EQ(one.evals.size(), static_cast<std::size_t>(m));
    for (int i = 0; i < m; i++) {
        DegreeSummary want;
        possindex_summary(index, table_tuple(table, i), &want);
        const DegreeSummary& got = one.evals[static_cast<std::size_t>(i)].data;
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "tuple " << i;
    }
    expect_as_on_one_thread(job, one, true);
    possindex_delete(index);
}

// A visit that fails ends the pass there: no later tuple is handed on, on
// one thread or many; an empty table visits nothing.
TEST(TableEval, AFailedVisitEndsThePass)
{
    std::mt19937 rng(31);
    Case c(rng, 6, false, 20000, 0.2);
    ASSERT_NE(c.table, nullptr) << c.p.err;
    TableEvalJob job{c.p.net, c.table, table_count(c.table), nullptr, 1e9, 1e8, 0};
    for (int threads : {1, 4}) {
        for (int stop : {0, 5000, 19999}) {
            Visited v = run(job, threads, stop);
            ASSERT_EQ(v.order.size(), static_cast<std::size_t>(stop) + 1) << threads;
            EXPECT_EQ(v.order.back(), stop);
        }
    }
    job.count = 0;
    EXPECT_TRUE(run(job, 4).order.empty());
}

} // namespace
