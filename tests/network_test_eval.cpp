// Evaluating the current instances under a network: known and unknown
// values, shared distributions, Laplace correction, normalisation totals,
// zero degrees and condition loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "network_test_util.h"
#include "tests/support/run_program.h"
#include "modelkit/tuples.h"

namespace {

const std::string domains =
    "dom(A) = { a1, a2 };\n"
    "dom(B) = { b1, b2 };\n"
    "dom(X) = int;\n";

// P(a1) = 1/4, P(a2) = 3/4; P(b1 | a1) = 1/2, P(b1 | a2) = 3/4.
const std::string prob_net = domains +
    "probnet = {\n"
    "prob(A) = { a1: 1, a2: 3 };\n"
    "prob(B | A) = { a1: { b1: 1, b2: 1 }, a2: { b1: 3, b2: 1 } };\n"
    "};";

// Degrees: A: 2, 4 (maximum 4); B given a1: 4, 1; given a2: 3, 4.
const std::string poss_block =
    "poss(A) = { a1: 2, a2: 4 };\n"
    "poss(B | A) = { a1: { b1: 4, b2: 1 }, a2: { b1: 3, b2: 4 } };\n"
    "};";

struct EvalCase {
    const char* name;
    const char* a;      // value of A, or null for unknown
    const char* b;      // value of B, or null for unknown
    DegreeSummary want;
};

void check_eval(const std::string& text, unsigned flags, const EvalCase& c, float laplace = 0)
{
    SCOPED_TRACE(c.name);
    ParsedNet p;
    parse_net(p, text, flags);
    ASSERT_NE(p.net, nullptr) << p.err;
    net_set_laplace(p.net, laplace);
    p.set_value("A", c.a);
    p.set_value("B", c.b);
    p.att("X")->inst.i = NULL_INTEGER;
    DegreeSummary s = {-7, -7, -7};
    ASSERT_EQ(net_eval(p.net, &s), 0);
    EXPECT_DOUBLE_EQ(s.avg, c.want.avg);
    EXPECT_DOUBLE_EQ(s.min, c.want.min);
    EXPECT_DOUBLE_EQ(s.max, c.want.max);
    // Completed instances are unknown again, known ones unchanged.
    EXPECT_EQ(p.att("A")->inst.n, c.a ? attribute_find_value(p.att("A"), c.a) : -1);
    EXPECT_EQ(p.att("B")->inst.n, c.b ? attribute_find_value(p.att("B"), c.b) : -1);
    EXPECT_EQ(p.att("X")->inst.i, NULL_INTEGER);
}

TEST(NetEval, Probabilistic)
{
    const EvalCase cases[] = {
        {"known values: the product", "a2", "b1", {0.5625, 0.5625, 0.5625}},
        {"known values, other leaf", "a1", "b2", {0.125, 0.125, 0.125}},
        {"unknown A: mean over both completions", nullptr, "b1", {(0.125 + 0.5625) / 2, 0.125, 0.5625}},
        {"unknown B sums to P(A)", "a2", nullptr, {0.375, 0.1875, 0.5625}},
        {"both unknown: four completions", nullptr, nullptr, {0.25, 0.125, 0.5625}},
    };
    for (const EvalCase& c : cases) check_eval(prob_net, 0, c);
}

TEST(NetEval, LaplaceCorrection)
{
    // P(a1) = (1 + 1) / (2 + 4) = 1/3, P(b2 | a1) = (1 + 1) / (2 + 2) = 1/2.
    check_eval(prob_net, 0, {"laplace 1", "a1", "b2", {1.0 / 6, 1.0 / 6, 1.0 / 6}}, 1.0f);
}

TEST(NetEval, SharedDistribution)
{
    // a2 shares the distribution of B given a1: 1/4, 3/4.
    std::string text = domains +
        "probnet = {\n"
        "prob(A) = { a1: 1, a2: 1 };\n"
        "prob(B | A) = { a1: { b1: 1, b2: 3 }, a2: -> (a1) };\n"
        "};";
    const EvalCase cases[] = {
        {"through the reference", "a2", "b2", {0.375, 0.375, 0.375}},
        {"unknown A", nullptr, "b1", {0.125, 0.125, 0.125}},
    };
    for (const EvalCase& c : cases) check_eval(text, 0, c);
}

TEST(NetEval, Possibilistic)
{
    std::string own = domains + "possnet = {\n" + poss_block;
    const EvalCase own_cases[] = {
        {"minimum of the degrees", "a1", "b1", {0.5, 0.5, 0.5}},
        {"minimum, other node", "a2", "b1", {0.75, 0.75, 0.75}},
        {"unknown A", nullptr, "b2", {(0.25 + 1.0) / 2, 0.25, 1.0}},
        {"both unknown", nullptr, nullptr, {(0.5 + 0.25 + 0.75 + 1.0) / 4, 0.25, 1.0}},
    };
    for (const EvalCase& c : own_cases) check_eval(own, NET_POSS, c);

    std::string total8 = domains + "possnet = {\ntplcnt = 8;\n" + poss_block;
    check_eval(total8, NET_POSS, {"normalised by the total", "a1", "b1", {0.25, 0.25, 0.25}});
    check_eval(total8, NET_POSS, {"total, unknown B", "a2", nullptr, {0.4375, 0.375, 0.5}});

    // Degrees above 1 (total below a degree) never raise a completion above 1.
    std::string total2 = domains + "possnet = {\ntotal = 2;\n" + poss_block;
    check_eval(total2, NET_POSS, {"degrees above one", "a2", "b2", {1, 1, 1}});
    check_eval(total2, NET_POSS, {"degrees above one, one below", "a1", "b2", {0.5, 0.5, 0.5}});
    check_eval(total2, NET_POSS, {"laplace with total", "a1", "b2", {0.6, 0.6, 0.6}}, 0.5f);
}

TEST(NetEval, ZeroDegrees)
{
    // A is never a2, and B given a1 never b2.
    std::string text = domains +
        "probnet = {\n"
        "prob(A) = { a1: 1, a2: 0 };\n"
        "prob(B | A) = { a1: { b1: 2, b2: 0 }, a2: { b1: 1, b2: 1 } };\n"
        "};";
    const EvalCase cases[] = {
        {"zero node degree", "a1", "b2", {0, 0, 0}},
        {"zero first node", "a2", "b1", {0, 0, 0}},
        {"every completion zero", nullptr, "b2", {0, 0, 0}},
        {"one zero completion", nullptr, "b1", {0.5, 0, 1}},
        {"both unknown", nullptr, nullptr, {0.25, 0, 1}},
    };
    for (const EvalCase& c : cases) check_eval(text, 0, c);
    // Missing leaf (empty distribution) without correction: degree 0.
    std::string empty = domains + "probnet = {\nprob(A) = { a1: 1 };\nprob(B | A) = { a2: { b1: 1 } };\n};";
    check_eval(empty, 0, {"no leaf", "a1", "b1", {0, 0, 0}});
    // P(a1) = (1 + 1) / (2 + 1), no leaf: 1 / 2.
    check_eval(empty, 0, {"no leaf, laplace", "a1", "b1", {1.0 / 3, 1.0 / 3, 1.0 / 3}}, 1.0f);
}

TEST(NetEval, NoTreesGiveOne)
{
    ParsedNet p;
    parse_net(p, "dom(X) = int;\ndom(Y) = real;\nprobnet = { };", 0);
    ASSERT_NE(p.net, nullptr) << p.err;
    p.att("X")->inst.i = NULL_INTEGER; // unknown, but no tree: no completions
    DegreeSummary s;
    ASSERT_EQ(net_eval(p.net, &s), 0);
    EXPECT_EQ(s.avg, 1);
    EXPECT_EQ(s.min, 1);
    EXPECT_EQ(s.max, 1);
    EXPECT_EQ(p.att("X")->inst.i, NULL_INTEGER);
}

TEST(NetEval, ConditionLoopLeavesSummaryUntouched)
{
    std::string text = domains +
        "probnet = {\n"
        "prob(A | B) = { b1: { a1: 1 } };\n"
        "prob(B | A) = { a1: { b1: 1 } };\n"
        "};";
    ParsedNet p;
    parse_net(p, text, 0);
    ASSERT_NE(p.net, nullptr) << p.err;
    p.set_value("A", nullptr);
    p.set_value("B", "b1");
    DegreeSummary s = {-7, -8, -9};
    EXPECT_EQ(net_eval(p.net, &s), -1);
    EXPECT_EQ(s.avg, -7);
    EXPECT_EQ(s.min, -8);
    EXPECT_EQ(s.max, -9);
    EXPECT_EQ(p.att("A")->inst.n, -1);
    // A possibilistic network is not sorted: loops are evaluated as they are.
    ParsedNet q;
    std::string poss = text;
    for (std::size_t i; (i = poss.find("prob")) != std::string::npos;) poss.replace(i, 4, "poss");
    parse_net(q, poss, NET_POSS);
    ASSERT_NE(q.net, nullptr) << q.err;
    q.set_value("A", "a1");
    q.set_value("B", "b1");
    ASSERT_EQ(net_eval(q.net, &s), 0);
    EXPECT_EQ(s.avg, 1);
}

TEST(NetEval, SortsOnFirstNeed)
{
    ParsedNet p;
    parse_net(p, prob_net, 0);
    ASSERT_NE(p.net, nullptr) << p.err;
    EXPECT_LT(p.net->order[0], 0);
    p.set_value("A", "a1");
    p.set_value("B", "b1");
    DegreeSummary s;
    ASSERT_EQ(net_eval(p.net, &s), 0);
    // A and X (no tree) unconditioned, then B.
    EXPECT_EQ(std::vector<int>(p.net->order, p.net->order + 3), (std::vector<int>{0, 2, 1}));
}

// The cached node degrees must give the same result as evaluating every
// completion on its own: a network whose completions change nodes with
// children and grandchildren, with zero degrees that end visits early.
TEST(NetEval, CompletionsMatchSeparateEvaluations)
{
    std::string text =
        "dom(A) = { a1, a2, a3 };\ndom(B) = { b1, b2 };\ndom(C) = { c1, c2, c3 };\ndom(D) = { d1, d2 };\n"
        "probnet = {\n"
        "prob(A) = { a1: 1, a2: 2, a3: 0 };\n"
        "prob(B | A) = { a1: { b1: 1, b2: 3 }, a2: { b1: 2, b2: 0 }, a3: { b1: 1, b2: 1 } };\n"
        "prob(C | B) = { b1: { c1: 1, c2: 1, c3: 2 }, b2: { c1: 0, c2: 3, c3: 1 } };\n"
        "prob(D | A, C) = { a1: { c1: { d1: 1, d2: 1 }, c2: { d1: 0, d2: 2 }, c3: { d1: 3, d2: 1 } },\n"
        "                   a2: { c1: { d1: 1, d2: 4 }, c2: -> (a1, c3), c3: { d1: 2, d2: 0 } } };\n"
        "};";
    for (unsigned flags : {0u, NET_POSS}) {
        std::string net_text = text;
        if (flags)
            for (std::size_t i; (i = net_text.find("prob")) != std::string::npos;) net_text.replace(i, 4, "poss");
        ParsedNet p;
        parse_net(p, net_text, flags);
        ASSERT_NE(p.net, nullptr) << p.err;
        const char* names[] = {"A", "B", "C", "D"};
        // Every pattern of known (value k) and unknown attributes.
        std::vector<int> counts = {3, 2, 3, 2};
        for (int pattern = 0; pattern < 16; pattern++) {
            std::vector<int> known(4);
            for (int a = 0; a < 4; a++) known[a] = (pattern >> a) & 1;
            // Reference: all completions evaluated one by one.
            double sum = 0, min = 1e300, max = 0;
            int n = 0;
            std::vector<int> v(4, 0);
            for (;;) {
                for (int a = 0; a < 4; a++) p.att(names[a])->inst.n = known[a] ? 1 : v[a];
                DegreeSummary one;
                ASSERT_EQ(net_eval(p.net, &one), 0);
                ASSERT_EQ(one.avg, one.min);
                sum += one.avg;
                min = std::min(min, one.avg);
                max = std::max(max, one.avg);
                n++;
                int a = 0;
                while (a < 4 && (known[a] || ++v[a] == counts[a])) v[a++] = 0;
                if (a == 4) break;
            }
            for (int a = 0; a < 4; a++) p.att(names[a])->inst.n = known[a] ? 1 : -1;
            DegreeSummary s;
            ASSERT_EQ(net_eval(p.net, &s), 0);
            EXPECT_NEAR(s.avg, sum / n, 1e-12) << pattern;
            EXPECT_EQ(s.min, max > 0 ? min : 0) << pattern;
            EXPECT_EQ(s.max, max) << pattern;
        }
    }
}

// A count table whose counts lie beyond 2^24, under a network whose
// counts do too: the weighted log-likelihood of the tuples, evaluated as
// netscore does, against the sum formed here from the numbers themselves;
// and netscore's report line end to end.
TEST(NetEval, LogLikelihoodOfCountsBeyondSinglePrecision)
{
    const long double pa[2] = {16777217, 5}; // counts of a1, a2
    const long double pb[2][2] = {{33554433, 7}, {3, 16777219}}; // of b1, b2 given a1, a2
    const std::string text = domains +
        "probnet = {\n"
        "prob(A) = { a1: 16777217, a2: 5 };\n"
        "prob(B | A) = { a1: { b1: 33554433, b2: 7 }, a2: { b1: 3, b2: 16777219 } };\n"
        "};";
    struct Row {
        int a, b;
        long double weight;
    };
    const Row rows[] = {{0, 0, 16777217}, {0, 1, 20000001}, {1, 1, 3}, {1, 0, 1e9L + 1}};
    std::string table = "A B X w\n";
    long double want = 0, total = 0;
    for (const Row& r : rows) {
        char line[64];
        std::snprintf(line, sizeof line, "a%d b%d ? %.0Lf\n", r.a + 1, r.b + 1, r.weight);
        table += line;
        const long double p = pa[r.a] / (pa[0] + pa[1]) * pb[r.a][r.b] / (pb[r.a][0] + pb[r.a][1]);
        want += r.weight * std::log(p);
        total += r.weight;
    }
    ScratchDir scratch;
    const std::string net_file = scratch.path("c.net"), tab_file = scratch.path("c.tab");
    ASSERT_TRUE(write_file(net_file, text));
    ASSERT_TRUE(write_file(tab_file, table));

    ParsedNet p;
    parse_net(p, text, 0);
    ASSERT_NE(p.net, nullptr) << p.err;
    TableReader* reader = reader_create();
    ASSERT_EQ(reader_open(reader, nullptr, tab_file.c_str()), 0);
    TupleTable* tuples = table_create("table", p.set, tuple_delete);
    ASSERT_EQ(table_read(tuples, reader, READ_HEADER | READ_KNOWN_ONLY | READ_FIXED_VALUES | READ_WEIGHT, 0, 0), 0);
    reader_delete(reader, 1);
    EXPECT_EQ(tuples->total_weight, static_cast<double>(total));
    long double sum = 0;
    for (int i = 0; i < table_count(tuples); i++) {
        const Tuple* t = table_tuple(tuples, i);
        tuple_to_instances(t);
        DegreeSummary s;
        ASSERT_EQ(net_eval(p.net, &s), 0);
        sum += t->weight * std::log(s.avg);
    }
    EXPECT_NEAR(static_cast<double>(sum / want), 1.0, 1e-13);
    table_delete(tuples);

    ProgramResult r = run_program(NETSCORE_EXE, "netscore", {"-n", net_file, tab_file});
    EXPECT_EQ(r.status, 0) << r.err;
    char expected[128];
    std::snprintf(expected, sizeof expected, "log(average prob.)   : %g\n", static_cast<double>(want));
    EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
}

} // namespace
