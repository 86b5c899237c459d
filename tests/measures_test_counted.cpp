// Measures of query trees filled by counting cases (dist_add), as depmeter
// builds them: levels C (optional), B, then A.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "modelkit/measures.h"

namespace {

Attribute* nominal(const char* name, int values)
{
    Attribute* att = attribute_create(name, ATT_NOMINAL);
    for (int v = 0; v < values; ++v) attribute_add_value(att, std::to_string(v).c_str(), 0);
    return att;
}

class CountedQuery {
public:
    CountedQuery(int flags, int nB, int nA, int nC = 0)
    {
        a_ = nominal("A", nA);
        b_ = nominal("B", nB);
        if (nC > 0) c_ = nominal("C", nC);
        tree_ = dist_create(a_, flags);
        dist_add_cond(tree_, 0, b_);
        if (c_) dist_add_cond(tree_, 0, c_);
    }
    ~CountedQuery()
    {
        dist_delete(tree_, 0);
        attribute_delete(a_);
        attribute_delete(b_);
        if (c_) attribute_delete(c_);
    }
    int add(int b, int a, double weight, int c = 0)
    {
        a_->inst.n = a;
        b_->inst.n = b;
        if (c_) c_->inst.n = c;
        return dist_add(tree_, weight, 0);
    }
    double eval(int code, double exponent = 2) { return measure_eval(tree_, code, &exponent); }

private:
    Attribute *a_ = nullptr, *b_ = nullptr, *c_ = nullptr;
    DistTree* tree_ = nullptr;
};

std::string g6(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

TEST(CountedQueries, MutualInformationAndChi2OfCountedTuples)
{
    // table rows (3, 1), (1, 3): I = 1 - H(0.25) bits, chi^2 = 2 over N = 8
    CountedQuery q(0, 2, 2);
    const int cells[][3] = {{0, 0, 3}, {0, 1, 1}, {1, 0, 1}, {1, 1, 3}};
    for (const auto& c : cells)
        for (int i = 0; i < c[2]; ++i) ASSERT_EQ(q.add(c[0], c[1], 1.0f), 0);
    const double h = -(0.25 * std::log2(0.25) + 0.75 * std::log2(0.75));
    EXPECT_EQ(g6(q.eval(1)), g6(1 - h));
    EXPECT_EQ(g6(q.eval(16)), g6(2.0 / 8));
}

TEST(CountedQueries, ConditionalQueryIsTheWeightedMeanOverConditionValues)
{
    // C = 0: B and A equal (1 bit, weight 4); C = 1: independent (weight 4);
    // C = 2 never occurs
    CountedQuery q(0, 2, 2, 3);
    q.add(0, 0, 2, 0);
    q.add(1, 1, 2, 0);
    for (int b = 0; b < 2; ++b)
        for (int a = 0; a < 2; ++a) q.add(b, a, 1, 1);
    EXPECT_EQ(g6(q.eval(1)), "0.5");
    EXPECT_EQ(g6(q.eval(4)), "0.5"); // 1 and 0
}

TEST(CountedQueries, SkippedAndZeroWeightCasesGiveZero)
{
    CountedQuery q(0, 2, 2, 2);
    EXPECT_EQ(q.add(0, -1, 1, 1), 1); // unknown A: skipped, an empty leaf remains
    q.add(1, 1, 0, 0);                // weight 0
    EXPECT_EQ(q.eval(1), 0.0);
    EXPECT_EQ(q.eval(16), 0.0);
}

TEST(CountedQueries, PossibilisticDegreesAreMaximaOfWeights)
{
    // degrees (4, 1), (2, 3) from several cases per cell
    CountedQuery q(DIST_POSS, 2, 2);
    q.add(0, 0, 4);
    q.add(0, 0, 2);
    q.add(0, 1, 1);
    q.add(1, 0, 2);
    q.add(1, 1, 3);
    q.add(1, 1, 0.5f);
    EXPECT_EQ(g6(q.eval(1)), "1.41504");
    EXPECT_EQ(g6(q.eval(15)), "6");
    EXPECT_EQ(g6(q.eval(16)), "1.66667");
    EXPECT_EQ(g6(q.eval(20)), "1.90954");
}

} // namespace
