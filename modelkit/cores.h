// The number of processors a process may run its threads on, and work
// shared among threads in parts.
#pragma once

#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

// The processors of the process's CPU affinity, or else those the system
// reports; at least 1.
int usable_cores();

// Runs f(part) for parts 0 .. parts-1 on up to `threads` threads (the
// calling thread among them), each part once; a thread that cannot be
// started leaves its parts to the others.
template <class F>
void run_parts(int parts, int threads, const F& f)
{
    std::atomic<int> next{0};
    auto work = [&next, parts, &f] {
        for (int p; (p = next.fetch_add(1)) < parts;) f(p);
    };
    std::vector<std::thread> workers;
    try {
        if (threads > parts) threads = parts;
        workers.reserve(threads > 1 ? static_cast<std::size_t>(threads - 1) : 0);
        for (int w = 1; w < threads; w++) workers.emplace_back(work);
    } catch (const std::exception&) {
        // fewer threads: the calling thread takes the rest
    }
    work();
    for (std::thread& w : workers) w.join();
}
