// The number of processors, the thread count and the start hook of tests.
#include "modelkit/threads.h"

#include <sched.h>

namespace {

// Starts left before every start fails; negative: none fails.
std::atomic<int> starts_left{-1};

// The threads set for every job; 0: the processors.
std::atomic<int> usable_set{0};

} // namespace

void threads_set_usable(int n)
{
    usable_set.store(n > 0 ? n : 0);
}

int usable_cores()
{
    const int set = usable_set.load(std::memory_order_relaxed);
    if (set > 0) return set;
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof mask, &mask) == 0 && CPU_COUNT(&mask) > 0) return CPU_COUNT(&mask);
    unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

int thread_count(long long wanted, long long parts)
{
    long long n = wanted > 0 ? wanted : usable_cores();
    if (n > parts) n = parts;
    if (n > THREADS_MAX) n = THREADS_MAX;
    return n < 1 ? 1 : static_cast<int>(n);
}

void threads_fail_after(int starts)
{
    starts_left.store(starts < 0 ? -1 : starts);
}

bool thread_start_allowed()
{
    int left = starts_left.load(std::memory_order_relaxed);
    while (left >= 0) {
        if (left == 0) return false;
        if (starts_left.compare_exchange_weak(left, left - 1)) return true;
    }
    return true;
}
