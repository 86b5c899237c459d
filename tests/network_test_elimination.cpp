// The summaries of netscore's report against plain enumeration: random
// networks with many unknown values, so that elimination takes over, in
// both kinds; products far below the smallest double; the work limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "network_test_util.h"

namespace {

double log_or_inf(double d) { return d > 0 ? std::log(d) : -HUGE_VAL; }

void expect_close(double got, double want, const char* what)
{
    if (std::isinf(want)) {
        EXPECT_EQ(got, want) << what;
        return;
    }
    EXPECT_NEAR(got, want, 1e-9 * (1 + std::fabs(want))) << what;
}

TEST(NetEvalSummary, EliminationAgreesWithEnumeration)
{
    std::mt19937 rng(17);
    int eliminated = 0;
    for (int round = 0; round < 60; round++) {
        const bool poss = round % 2 == 1;
        const int n = 9 + round % 5;
        SCOPED_TRACE("round " + std::to_string(round));
        ParsedNet p;
        parse_net(p, random_net(rng, n, poss), NET_ANYTYPE);
        ASSERT_NE(p.net, nullptr) << p.err;
        if (!poss) {
            ASSERT_EQ(net_sort(p.net), 0);
        }
        for (int i = 0; i < n; i++) {
            Attribute* a = p.net->nodes[i].att;
            a->inst.n = (rng() % 10 < 7) ? NULL_NOMINAL : static_cast<int>(rng() % static_cast<unsigned>(a->valcnt));
        }
        DegreeSummary want, got;
        ASSERT_EQ(net_eval(p.net, &want), 0);
        double work = 0;
        ASSERT_EQ(net_eval_summary(p.net, &got, nullptr, &work), 0);
        double completions = 1;
        for (int i = 0; i < n; i++)
            if (p.net->nodes[i].att->inst.n < 0) completions *= p.net->nodes[i].att->valcnt;
        if (work < completions) eliminated++;
        if (poss) {
            expect_close(got.avg, want.avg, "avg");
            expect_close(got.min, want.min, "min");
            expect_close(got.max, want.max, "max");
        } else {
            expect_close(got.avg, log_or_inf(want.avg), "avg");
            expect_close(got.min, log_or_inf(want.min), "min");
            expect_close(got.max, log_or_inf(want.max), "max");
        }
    }
    EXPECT_GT(eliminated, 20); // most rounds took the elimination
}

// 400 independent attributes all unknown: 2^400 completions, eliminated in
// 400 steps; every completion's product underflows, the logarithms do not.
TEST(NetEvalSummary, ManyUnknownsEliminatedInLogSpace)
{
    std::string text;
    const int n = 400;
    for (int i = 0; i < n; i++) text += "dom(A" + std::to_string(i) + ") = { x, y };\n";
    text += "probnet = {\n";
    for (int i = 0; i < n; i++) text += "prob(A" + std::to_string(i) + ") = { x: 1, y: 3 };\n";
    text += "};";
    ParsedNet p;
    parse_net(p, text, NET_ANYTYPE);
    ASSERT_NE(p.net, nullptr) << p.err;
    ASSERT_EQ(net_sort(p.net), 0);
    DegreeSummary s;
    double work = 0;
    ASSERT_EQ(net_eval_summary(p.net, &s, nullptr, &work), 0);
    EXPECT_LT(work, 1e5);
    EXPECT_NEAR(s.avg, n * std::log(0.5), 1e-9 * n);    // each attribute: (1/4 + 3/4) / 2
    EXPECT_NEAR(s.max, n * std::log(0.75), 1e-9 * n);
    EXPECT_NEAR(s.min, n * std::log(0.25), 1e-9 * n);
    for (int i = 0; i < n; i++) EXPECT_EQ(p.net->nodes[i].att->inst.n, NULL_NOMINAL);
}

// A clique of 30 attributes with unknown values cannot be eliminated
// cheaply: past the limit nothing is evaluated and the work is told.
TEST(NetEvalSummary, WorkBeyondTheLimitIsRefused)
{
    std::string text;
    const int n = 30;
    for (int i = 0; i < n; i++) text += "dom(A" + std::to_string(i) + ") = { x, y };\n";
    text += "possnet = {\n";
    for (int i = 0; i < n; i++) {
        text += "poss(A" + std::to_string(i);
        // A depends on the four before it: width 4, but many levels.
        std::string conds, body = "{ x: 1, y: 2 }";
        for (int k = std::max(0, i - 4); k < i; k++) {
            conds += (conds.empty() ? " | A" : ", A") + std::to_string(k);
            body = "{ x: " + body + ", y: " + body + " }";
        }
        text += conds + ") = " + body + ";\n";
    }
    text += "};";
    ParsedNet p;
    parse_net(p, text, NET_ANYTYPE);
    ASSERT_NE(p.net, nullptr) << p.err;
    DegreeSummary s = {-7, -7, -7};
    double work = 0;
    NetEvalLimits small;
    small.steps = 1000;
    EXPECT_EQ(net_eval_summary(p.net, &s, &small, &work), NET_EVAL_LIMIT);
    EXPECT_GT(work, 1000);
    EXPECT_EQ(s.avg, -7);
    for (int i = 0; i < n; i++) EXPECT_EQ(p.net->nodes[i].att->inst.n, NULL_NOMINAL);
    // Work from 100 steps on is announced before it begins.
    NetEvalLimits told;
    told.announce_from = 100;
    std::vector<double> announced;
    told.context = &announced;
    told.announce = [](double steps, void* context) { static_cast<std::vector<double>*>(context)->push_back(steps); };
    ASSERT_EQ(net_eval_summary(p.net, &s, &told, &work), 0);
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0], work);
    EXPECT_DOUBLE_EQ(s.max, 1.0);
    EXPECT_DOUBLE_EQ(s.min, 0.5);
}

} // namespace
