// Capacities of growable arrays. Every growable array of the library and
// the programs follows one rule: it grows by a fixed step while it is small
// and by half of its capacity (rounded down) beyond that, and after removals
// it shrinks back once it is more than twice as large as its contents need.
// Each array names its step, the capacity up to which the step applies, and
// the largest capacity its allocation can have.
#pragma once

#include <climits>

struct GrowthRule {
    int step;  // entries added at once while the capacity is at most `small`
    int small;
    int limit; // the largest capacity
};

// The common form: by `step` while the capacity is at most `step`.
constexpr GrowthRule growth_by(int step, int limit = INT_MAX)
{
    return {step, step, limit};
}

// The capacity that holds `request` entries: `capacity` itself when it
// does; else the capacity grown by the rule, but at least `request` and at
// most the limit. -1 when `request` exceeds the limit.
inline int grown_capacity(int capacity, long long request, const GrowthRule& rule)
{
    if (capacity >= request) return capacity;
    if (request > rule.limit) return -1;
    long long cap = static_cast<long long>(capacity) + (capacity <= rule.small ? rule.step : capacity / 2);
    if (cap < request) cap = request;
    if (cap > rule.limit) cap = rule.limit;
    return static_cast<int>(cap);
}

// The capacity an array keeps once removals have left `count` entries:
// unchanged while it is at most twice the count (or the step); else one and
// a half times the count, but at least the step.
inline int shrunk_capacity(int capacity, int count, const GrowthRule& rule)
{
    long long keep = 2LL * count > rule.step ? 2LL * count : rule.step;
    if (capacity <= keep) return capacity;
    long long cap = static_cast<long long>(count) + count / 2;
    return static_cast<int>(cap > rule.step ? cap : rule.step);
}
