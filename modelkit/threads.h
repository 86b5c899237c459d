// Work on threads: the one place that starts threads. One rule for how many
// (thread_count), one for starting them (ThreadGroup: a thread that cannot be
// started is not, and the work it would have done falls to the threads that
// run, the calling one among them; no exception leaves a start), and on top
// of them the two ways work is shared: numbered parts run once (run_parts,
// run_parts_result) and a crew that runs round after round (WorkCrew).
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// At most this many threads work on one job, the calling one included.
constexpr int THREADS_MAX = 64;

// The threads a job may use: those set with threads_set_usable (the
// --threads option of the programs), else the processors of the process's
// CPU affinity, or else those the system reports; at least 1.
int usable_cores();

// Sets the threads usable_cores() gives (n <= 0: the processors again).
void threads_set_usable(int n);

// The threads for a job of `parts` parts when `wanted` are asked for
// (wanted <= 0: usable_cores()): no more than the parts and THREADS_MAX,
// at least 1.
int thread_count(long long wanted, long long parts);

// Test hook: after `starts` more threads have been started, every start
// fails as if the system had refused it (starts < 0: no start fails, as
// normally).
void threads_fail_after(int starts);

// Whether one more thread may be started (false when the hook above says
// it fails).
bool thread_start_allowed();

// Helper threads started together and joined together, on destruction at
// the latest. Each runs body(worker), worker 1 .. the number started; the
// calling thread is worker 0 and does its own share. Whatever the body
// shares out must therefore be taken by whichever thread comes, so that the
// work is done with any number of helpers, none included.
class ThreadGroup {
public:
    ThreadGroup() = default;
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;
    ~ThreadGroup() { join(); }

    // Starts up to `helpers` threads running body(worker); stops at the
    // first that cannot be started. Returns the number of helpers running.
    // The body must outlive the threads (until join) and must not throw.
    template <class F>
    int start(int helpers, const F& body)
    {
        try {
            threads_.reserve(threads_.size() + static_cast<std::size_t>(helpers > 0 ? helpers : 0));
            for (int k = 0; k < helpers; k++) {
                if (!thread_start_allowed()) break;
                const int worker = static_cast<int>(threads_.size()) + 1;
                threads_.emplace_back([&body, worker] { body(worker); });
            }
        } catch (const std::exception&) {
            // fewer helpers: those running and the calling thread share the work
        }
        return helpers_running();
    }

    int helpers_running() const { return static_cast<int>(threads_.size()); }

    void join()
    {
        for (std::thread& t : threads_) t.join();
        threads_.clear();
    }

private:
    std::vector<std::thread> threads_;
};

// Runs f(part) once for every part 0 .. parts - 1 on up to `threads`
// threads (thread_count), the calling thread among them; each thread takes
// the next part not yet taken. f must not throw.
template <class F>
void run_parts(int parts, int threads, const F& f)
{
    if (parts <= 0) return;
    std::atomic<int> next{0};
    auto work = [&next, parts, &f](int) {
        for (int p; (p = next.fetch_add(1, std::memory_order_relaxed)) < parts;) f(p);
    };
    ThreadGroup group;
    group.start(thread_count(threads, parts) - 1, work);
    work(0);
    group.join();
}

// run_parts for parts that return a result (negative: failed). Every part
// runs; returns 0, or the result of the lowest-numbered part that failed (the
// same on any number of threads).
template <class F>
int run_parts_result(int parts, int threads, const F& f)
{
    std::mutex mu;
    int failed = parts, result = 0;
    run_parts(parts, threads, [&](int p) {
        int r = f(p);
        if (r >= 0) return;
        std::lock_guard<std::mutex> lock(mu);
        if (p < failed) failed = p, result = r;
    });
    return result;
}

// A crew of threads that runs one job over numbered parts, round after round,
// without starting threads for every round: the calling thread works along,
// and a round ends when every part is done.
class WorkCrew {
public:
    // Starts thread_count(threads, parts) - 1 helpers for rounds of up to
    // `parts` parts, or fewer when a thread cannot be started.
    explicit WorkCrew(int threads, long long parts = THREADS_MAX)
    {
        group_.start(thread_count(threads, parts) - 1, helper_);
    }
    WorkCrew(const WorkCrew&) = delete;
    WorkCrew& operator=(const WorkCrew&) = delete;
    ~WorkCrew()
    {
        {
            std::lock_guard<std::mutex> lock(mu_);
            quit_ = true;
        }
        wake_.notify_all();
        group_.join();
    }

    // The threads of a round, the calling one included.
    int threads() const { return group_.helpers_running() + 1; }

    // Runs job(part, worker) once for every part in 0 .. parts - 1; worker is
    // the number of the thread (0: the calling one, below threads()). The job
    // must not throw.
    template <class F>
    void run(int parts, const F& job)
    {
        if (parts <= 0) return;
        const int helpers = group_.helpers_running();
        if (helpers == 0 || parts == 1) {
            for (int p = 0; p < parts; p++) job(p, 0);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mu_);
            call_ = [](const void* f, int part, int worker) { (*static_cast<const F*>(f))(part, worker); };
            job_ = &job;
            parts_ = parts;
            next_.store(0, std::memory_order_relaxed);
            working_ = helpers;
            round_++;
        }
        wake_.notify_all();
        take(0);
        std::unique_lock<std::mutex> lock(mu_);
        idle_.wait(lock, [this] { return working_ == 0; });
    }

private:
    void take(int worker)
    {
        for (int p; (p = next_.fetch_add(1, std::memory_order_relaxed)) < parts_;) call_(job_, p, worker);
    }

    void help(int worker)
    {
        unsigned long seen = 0;
        std::unique_lock<std::mutex> lock(mu_);
        for (;;) {
            wake_.wait(lock, [this, seen] { return quit_ || round_ != seen; });
            if (quit_) return;
            seen = round_;
            lock.unlock();
            take(worker);
            lock.lock();
            if (--working_ == 0) idle_.notify_one();
        }
    }

    std::mutex mu_;
    std::condition_variable wake_, idle_;
    void (*call_)(const void*, int, int) = nullptr;
    const void* job_ = nullptr;
    int parts_ = 0;
    std::atomic<int> next_{0};
    unsigned long round_ = 0;
    int working_ = 0; // helpers not yet done with the current round
    bool quit_ = false;
    // The helpers' body, and the helpers (last: started when all else is
    // made, joined before it goes).
    struct Helper {
        WorkCrew* crew;
        void operator()(int worker) const { crew->help(worker); }
    } helper_{this};
    ThreadGroup group_;
};
