#include "support/DetachedThreads.h"

#include <thread>

namespace relayden {

DetachedThreads& DetachedThreads::shared() {
    // Never destroyed: a thread still running at exit may touch it.
    static auto* threads = new DetachedThreads();
    return *threads;
}

void DetachedThreads::start(std::function<void()> work) {
    {
        std::lock_guard guard(lock_);
        ++running_;
    }
    auto finished = [this] {
        std::lock_guard guard(lock_);
        if (--running_ == 0) none_.notify_all();
    };
    try {
        std::thread([work = std::move(work), finished] {
            try {
                work();
            } catch (...) {
            }
            finished();
        }).detach();
    } catch (...) {
        finished();
        throw;
    }
}

std::size_t DetachedThreads::running() const {
    std::lock_guard guard(lock_);
    return running_;
}

bool DetachedThreads::waitUntilNoneRun(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock guard(lock_);
    return none_.wait_until(guard, deadline, [&] { return running_ == 0; });
}

}  // namespace relayden
