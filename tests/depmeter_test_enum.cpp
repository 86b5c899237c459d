// The query enumerator of generated queries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modelkit/querygen.h"

namespace {

// All queries as "a b | s1 s2 ..." in enumeration order.
std::vector<std::string> enumerate(int n, int max_conditions)
{
    std::vector<std::string> out;
    // At least one element, so data() points at real storage even for n = 0; the filler -7 is no
    // attribute index, so a slot read without having been written shows up in the text.
    std::vector<int> combo(static_cast<std::size_t>(n > 0 ? n : 1), -7);
    // The returned k is the number of conditions and goes back in with the unchanged combo, which
    // together hold the position; -1 starts the enumeration and a negative result ends it.
    for (int k = next_query(n, -1, max_conditions, combo.data()); k >= 0;
         k = next_query(n, k, max_conditions, combo.data())) {
        std::string q = std::to_string(combo[0]) + " " + std::to_string(combo[1]);
        if (k > 0) q += " |";
        for (int j = 0; j < k; j++) q += " " + std::to_string(combo[2 + j]);
        out.push_back(q);
        if (out.size() > 100000) break; // an enumeration that does not end
    }
    return out;
}

long long binomial(int n, int k)
{
    long long r = 1;
    // After step i, r is the binomial of n - k + i over i, so each division is exact: for n = 5, k
    // = 2, r goes 1, 4, 10.
    for (int i = 1; i <= k; i++) r = r * (n - k + i) / i;
    return r;
}

TEST(NextQuery, TwoAttributesGiveOnePair)
{
    EXPECT_EQ(enumerate(2, 0), std::vector<std::string>{"0 1"});
    EXPECT_EQ(enumerate(2, 5), std::vector<std::string>{"0 1"});
}

TEST(NextQuery, FourAttributesWithOneCondition)
{
    std::vector<std::string> expected = {"0 1",     "0 2",     "0 3",     "1 2",     "1 3",     "2 3",
                                         "0 1 | 2", "0 1 | 3", "0 2 | 1", "0 2 | 3", "0 3 | 1", "0 3 | 2",
                                         "1 2 | 0", "1 2 | 3", "1 3 | 0", "1 3 | 2", "2 3 | 0", "2 3 | 1"};
    EXPECT_EQ(enumerate(4, 1), expected);
}

TEST(NextQuery, ConditionSetsInLexicographicOrder)
{
    // Six attributes give 15 pairs, each leaving 4 others: 15 * (1 + 4 + 6) = 165 queries precede
    // those with three conditions.
    std::vector<std::string> q = enumerate(6, 3);
    // the first queries with three conditions
    std::size_t first3 = 15 + 15 * 4 + 15 * 6;
    ASSERT_GT(q.size(), first3 + 4);
    EXPECT_EQ(q[first3], "0 1 | 2 3 4");
    EXPECT_EQ(q[first3 + 1], "0 1 | 2 3 5");
    EXPECT_EQ(q[first3 + 2], "0 1 | 2 4 5");
    EXPECT_EQ(q[first3 + 3], "0 1 | 3 4 5");
    EXPECT_EQ(q[first3 + 4], "0 2 | 1 3 4");
    EXPECT_EQ(q.back(), "4 5 | 1 2 3");
}

TEST(NextQuery, CountIsPairsTimesConditionSets)
{
    for (int n = 2; n <= 7; n++) {
        for (int m = 0; m <= n - 2; m++) {
            long long expected = 0;
            // For n = 4, m = 1 this adds 6 * 1 and 6 * 2, the 18 queries listed above.
            for (int k = 0; k <= m; k++) expected += n * (n - 1) / 2 * binomial(n - 2, k);
            EXPECT_EQ(static_cast<long long>(enumerate(n, m).size()), expected) << n << " " << m;
        }
    }
}

TEST(NextQuery, NegativeMaximumGivesPairsOnly)
{
    EXPECT_EQ(enumerate(4, -3), enumerate(4, 0));
}

TEST(NextQuery, MaximumAboveNMinus2EndsWithoutOverrun)
{
    // Only two attributes remain beside a pair of four, so larger condition sets cannot exist and
    // would not fit the four-element buffer.
    EXPECT_EQ(enumerate(4, 9), enumerate(4, 2));
}

TEST(NextQuery, FewerThanTwoAttributesGiveNothing)
{
    EXPECT_TRUE(enumerate(1, 0).empty());
    EXPECT_TRUE(enumerate(0, 0).empty());
}

} // namespace
