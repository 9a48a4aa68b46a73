#pragma once
// Threads that run on their own: stream producers, agent runs, warm-ups. Each is
// counted while it runs, so that shutdown can wait for them with a deadline
// instead of leaving them to the end of the process.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace relayden {

class DetachedThreads {
public:
    // The process's one counter.
    static DetachedThreads& shared();

    // Runs work on a new detached thread, counted until work returns (an exception
    // leaving work is dropped). Throws std::system_error when no thread can start.
    void start(std::function<void()> work);
    std::size_t running() const;
    // True when none runs any more; false when the deadline came first.
    bool waitUntilNoneRun(std::chrono::steady_clock::time_point deadline) const;

private:
    mutable std::mutex lock_;
    mutable std::condition_variable none_;
    std::size_t running_ = 0;
};

}  // namespace relayden
