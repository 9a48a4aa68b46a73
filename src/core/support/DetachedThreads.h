#pragma once
// Threads that run on their own: stream producers, agent runs, warm-ups. Each
// piece of work is counted while it runs, so that shutdown can wait for them
// with a deadline instead of leaving them to the end of the process.
//
// A thread whose work has returned stays a while for the next piece, so that a
// request does not pay for new threads; the number of waiting threads is
// bounded, the number of working ones is not (work blocks on the agent). A
// waiting thread is not counted as running and holds nothing of the work it ran.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace relayden {

class DetachedThreads {
public:
    static constexpr std::size_t defaultMaxIdle = 64;
    static constexpr std::chrono::milliseconds defaultIdleTimeout{10'000};

    explicit DetachedThreads(std::size_t maxIdle = defaultMaxIdle,
                             std::chrono::milliseconds idleTimeout = defaultIdleTimeout);
    // Waits for the work that runs and tells the waiting threads to leave (the
    // shared pool is never destroyed).
    ~DetachedThreads();
    DetachedThreads(const DetachedThreads&) = delete;
    DetachedThreads& operator=(const DetachedThreads&) = delete;

    // The process's one pool.
    static DetachedThreads& shared();

    // Runs work on a waiting thread or a new detached one, counted until work
    // returns and its captures are gone (an exception leaving work is dropped).
    // Throws std::system_error when no thread can start.
    void start(std::function<void()> work);
    std::size_t running() const;
    // Threads waiting for work.
    std::size_t idle() const;
    // True when none runs any more; false when the deadline came first.
    bool waitUntilNoneRun(std::chrono::steady_clock::time_point deadline) const;

private:
    // A waiting thread's place: the work handed to it. Its own lock, so that the
    // thread woken for work does not then wait for the pool's lock; shared, so
    // that the hand-over may wake it after letting go of that lock.
    struct Waiting {
        std::mutex lock;
        std::condition_variable handed;
        std::function<void()> work;
        bool closing = false;
    };

    void serve(std::function<void()> work);

    const std::size_t maxIdle_;
    const std::chrono::milliseconds idleTimeout_;
    mutable std::mutex lock_;
    mutable std::condition_variable none_;
    // The thread that waited least is handed work first: its stack is warm, and
    // the others leave when there is less to do.
    std::vector<std::shared_ptr<Waiting>> waiting_;
    std::size_t running_ = 0;
    std::size_t threads_ = 0;
    bool closing_ = false;
};

}  // namespace relayden
