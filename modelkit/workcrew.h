// A crew of threads that runs one job over numbered parts, round after round,
// without starting threads for every round: the calling thread works along,
// and a round ends when every part is done.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

class WorkCrew {
public:
    // Starts threads - 1 helpers, or fewer when a thread cannot be started.
    explicit WorkCrew(int threads)
    {
        for (int t = 1; t < threads; t++) {
            try {
                helpers_.emplace_back([this, t] { help(t); });
            } catch (const std::exception&) {
                break; // fewer helpers: the others share their parts
            }
        }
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
        for (std::thread& h : helpers_) h.join();
    }

    // The threads of a round, the calling one included.
    int threads() const { return static_cast<int>(helpers_.size()) + 1; }

    // Runs job(part, worker) once for every part in 0 .. parts - 1; worker is
    // the number of the thread (0: the calling one, below threads()). The job
    // must not throw.
    template <class F>
    void run(int parts, const F& job)
    {
        if (parts <= 0) return;
        if (helpers_.empty() || parts == 1) {
            for (int p = 0; p < parts; p++) job(p, 0);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mu_);
            call_ = [](const void* f, int part, int worker) { (*static_cast<const F*>(f))(part, worker); };
            job_ = &job;
            parts_ = parts;
            next_.store(0, std::memory_order_relaxed);
            working_ = static_cast<int>(helpers_.size());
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
    std::vector<std::thread> helpers_;
    void (*call_)(const void*, int, int) = nullptr;
    const void* job_ = nullptr;
    int parts_ = 0;
    std::atomic<int> next_{0};
    unsigned long round_ = 0;
    int working_ = 0; // helpers not yet done with the current round
    bool quit_ = false;
};
