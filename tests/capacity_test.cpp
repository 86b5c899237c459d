// The growth rule of every growable array: by a step while small, by half
// beyond, at least the request, never beyond the limit; shrinking after
// removals.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "modelkit/capacity.h"

namespace {

// The capacities an array passes through while it is filled one entry at a
// time up to n entries.
std::vector<int> growth_steps(const GrowthRule& rule, int n)
{
    std::vector<int> caps;
    int cap = 0;
    for (int count = 0; count < n; count++) {
        int grown = grown_capacity(cap, count + 1, rule);
        if (grown != cap) caps.push_back(grown);
        cap = grown;
    }
    return caps;
}

TEST(GrowthRule, ByTheStepWhileSmallThenByHalf)
{
    EXPECT_EQ(growth_steps(growth_by(16), 100), (std::vector<int>{16, 32, 48, 72, 108}));
    EXPECT_EQ(growth_steps(growth_by(32), 220), (std::vector<int>{32, 64, 96, 144, 216, 324}));
    EXPECT_EQ(growth_steps(growth_by(256), 1000), (std::vector<int>{256, 512, 768, 1152}));
    // The step applies only below the step itself.
    EXPECT_EQ(growth_steps(GrowthRule{32, 31, INT_MAX}, 100), (std::vector<int>{32, 48, 72, 108}));
}

TEST(GrowthRule, RequestAndLimit)
{
    struct Case {
        int capacity;
        long long request;
        GrowthRule rule;
        int expected;
    } cases[] = {
        {256, 200, growth_by(256), 256},                    // enough room: unchanged
        {0, 300, growth_by(256), 300},                      // a larger request wins
        {512, 900, growth_by(256), 900},
        {INT_MAX / 2 - 5, INT_MAX / 2 - 4, growth_by(16, INT_MAX / 2), INT_MAX / 2}, // cut to the limit
        {INT_MAX - 1, INT_MAX, growth_by(16), INT_MAX},
        {100, 101, growth_by(16, 100), -1},                 // beyond the limit
        {INT_MAX, 1LL + INT_MAX, growth_by(16), -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(grown_capacity(c.capacity, c.request, c.rule), c.expected) << c.capacity << " " << c.request;
}

TEST(GrowthRule, ShrinkingAfterRemovals)
{
    struct Case {
        int capacity, count, expected;
    } cases[] = {
        {768, 384, 768}, // at most twice the count: kept
        {768, 300, 450}, // else one and a half times the count
        {768, 0, 256},   // but never below the step
        {256, 10, 256},
        {0, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shrunk_capacity(c.capacity, c.count, growth_by(256)), c.expected) << c.capacity << " " << c.count;
}

} // namespace
