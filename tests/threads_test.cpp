// Work on threads: how many threads a job gets, and that every part is done
// exactly once whether all threads start, some or none (the calling thread
// then does the rest), with results that do not depend on the count.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "modelkit/threads.h"

namespace {

// Starts fail after `starts` more for the life of the guard.
struct FailingStarts {
    // The limit is global to the threads module, not tied to this object, so two guards must not
    // overlap: the inner destructor would lift the outer one's limit as well.
    explicit FailingStarts(int starts) { threads_fail_after(starts); }
    // A negative count means that no start fails. Restoring it in the destructor keeps the limit
    // from reaching later tests, also when an ASSERT returns early from the test body.
    ~FailingStarts() { threads_fail_after(-1); }
};

// The start failures the tests try: none, every start, all after 1 and 2.
const int FAIL_AFTER[] = {-1, 0, 1, 2};

} // namespace

TEST(Threads, SetUsableCountIsTheDefaultOfEveryJob)
{
    // Taken before the count is set, because the last check needs it to show that 0 brings the
    // detected value back.
    const int cores = usable_cores();
    threads_set_usable(3);
    EXPECT_EQ(usable_cores(), 3);
    EXPECT_EQ(thread_count(0, 100), 3);
    // A count asked for by the job wins over the set one: 5 threads although 3 are set.
    EXPECT_EQ(thread_count(5, 100), 5);
    threads_set_usable(500);
    EXPECT_EQ(thread_count(0, 1000), THREADS_MAX);
    // The setting outlives the test, so it has to be cleared here or later jobs asking for 0
    // threads would still get it.
    threads_set_usable(0);
    EXPECT_EQ(usable_cores(), cores);
}

TEST(Threads, CountIsCappedByPartsAndMaximum)
{
    const int cores = usable_cores();
    ASSERT_GE(cores, 1);
    struct Case {
        long long wanted, parts;
        int expected;
    };
    // The result never falls below 1, even for 0 or -5 parts. The last case needs the 64-bit
    // parameter: the low 32 bits of 1 << 40 are all zero, so a narrowed count would look like no
    // parts and give 1.
    const Case cases[] = {
        {1, 10, 1},  {4, 10, 4},     {4, 3, 3},  {4, 0, 1},
        {4, -5, 1},  {-1, 1, 1},     {1000, 1000, THREADS_MAX},
        {0, 1LL << 40, cores < THREADS_MAX ? cores : THREADS_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(thread_count(c.wanted, c.parts), c.expected) << c.wanted << " of " << c.parts;
}

TEST(Threads, GroupStartsWhatItCanAndJoins)
{
    for (int fail : FAIL_AFTER) {
        FailingStarts guard(fail);
        std::atomic<int> ran{0};
        std::atomic<int> workers{0};
        auto body = [&](int worker) {
            ran.fetch_add(1);
            workers.fetch_or(1 << worker);
        };
        // Declared outside the block because it is compared after the group is gone. Leaving the
        // block joins the helpers, so `ran` and `workers` are final when they are read below.
        int started;
        {
            ThreadGroup group;
            started = group.start(5, body);
            EXPECT_EQ(group.helpers_running(), started);
        }
        EXPECT_EQ(started, fail < 0 ? 5 : fail) << fail;
        EXPECT_EQ(ran.load(), started);
        // With 2 started, (1 << 3) - 1 is 7 and clearing bit 0 leaves 6, the bits of workers 1 and
        // 2. Number 0 is not given to a helper.
        EXPECT_EQ(workers.load(), ((1 << (started + 1)) - 1) & ~1); // workers 1 .. started
    }
}

TEST(Threads, RunPartsDoesEveryPartOnceWhateverStarts)
{
    for (int fail : FAIL_AFTER)
        for (int parts : {0, 1, 2, 7, 1000})
            for (int threads : {1, 2, 3, 8, 0, 500}) {
                SCOPED_TRACE("fail after " + std::to_string(fail) + ", parts " + std::to_string(parts)
                             + ", threads " + std::to_string(threads));
                FailingStarts guard(fail);
                // Sized once at construction, since atomics can be neither copied nor moved and
                // the vector could not grow.
                std::vector<std::atomic<int>> done(static_cast<std::size_t>(parts));
                run_parts(parts, threads, [&](int p) { done[static_cast<std::size_t>(p)].fetch_add(1); });
                for (int p = 0; p < parts; p++) ASSERT_EQ(done[static_cast<std::size_t>(p)].load(), 1) << p;
            }
}

TEST(Threads, RunPartsResultIsTheLowestFailingPart)
{
    for (int fail : FAIL_AFTER)
        for (int threads : {1, 2, 5, 0}) {
            FailingStarts guard(fail);
            std::atomic<int> calls{0};
            int r = run_parts_result(300, threads, [&](int p) {
                calls.fetch_add(1);
                // Parts 50, 147 and 244 fail with -51, -148 and -245. The expected -51 belongs to
                // the lowest part number, not to the smallest result or the first failure in time.
                // The other parts return 0 to 2, which do not count as failures.
                return p % 97 == 50 ? -(p + 1) : p % 3;
            });
            EXPECT_EQ(r, -51) << threads << " threads, fail after " << fail;
            EXPECT_EQ(calls.load(), 300); // every part runs
            EXPECT_EQ(run_parts_result(50, threads, [](int p) { return p; }), 0);
        }
}

TEST(Threads, CrewRunsEveryRoundWhateverStarts)
{
    for (int fail : FAIL_AFTER)
        for (int threads : {1, 2, 4, 0}) {
            SCOPED_TRACE("fail after " + std::to_string(fail) + ", threads " + std::to_string(threads));
            FailingStarts guard(fail);
            WorkCrew crew(threads);
            const int expected = thread_count(threads, THREADS_MAX);
            // The calling thread belongs to the crew, hence the + 1: 4 threads wanted with 1 start
            // allowed give 2. With 2 wanted and 2 starts allowed the limit is not reached and the
            // crew stays at 2.
            EXPECT_EQ(crew.threads(), fail < 0 || fail + 1 > expected ? expected : fail + 1);
            // Sums per worker: added up afterwards, the same on any crew.
            for (int round = 0; round < 20; round++) {
                const int parts = 1 + round * 13;
                // Each worker adds to its own slot only, so plain integers do without a lock as
                // long as no two threads share a worker number.
                std::vector<long long> sums(static_cast<std::size_t>(crew.threads()));
                std::vector<std::atomic<int>> done(static_cast<std::size_t>(parts));
                bool inside = true;
                crew.run(parts, [&](int part, int worker) {
                    if (worker < 0 || worker >= crew.threads()) inside = false;
                    sums[static_cast<std::size_t>(worker)] += part;
                    done[static_cast<std::size_t>(part)].fetch_add(1);
                });
                EXPECT_TRUE(inside);
                long long total = 0;
                for (long long s : sums) total += s;
                // The sum of 0 to parts - 1, for example 91 for the 14 parts of round 1.
                EXPECT_EQ(total, static_cast<long long>(parts) * (parts - 1) / 2);
                for (int p = 0; p < parts; p++) ASSERT_EQ(done[static_cast<std::size_t>(p)].load(), 1);
            }
        }
}

TEST(Threads, CrewForFewPartsStartsFewThreads)
{
    // Even without parts the calling thread remains, so the crew counts 1.
    WorkCrew none(8, 0);
    EXPECT_EQ(none.threads(), 1);
    WorkCrew two(8, 2);
    EXPECT_EQ(two.threads(), 2);
}
