#include "support/DetachedThreads.h"

#include <algorithm>
#include <thread>

namespace relayden {

DetachedThreads::DetachedThreads(std::size_t maxIdle, std::chrono::milliseconds idleTimeout)
    : maxIdle_(maxIdle), idleTimeout_(idleTimeout) {}

DetachedThreads::~DetachedThreads() {
    std::unique_lock guard(lock_);
    closing_ = true;
    for (auto* waiting : waiting_) waiting->handed.notify_one();
    none_.wait(guard, [&] { return running_ == 0 && threads_ == 0; });
}

DetachedThreads& DetachedThreads::shared() {
    // Never destroyed: a thread still running or waiting at exit may touch it.
    static auto* threads = new DetachedThreads();
    return *threads;
}

void DetachedThreads::start(std::function<void()> work) {
    {
        std::lock_guard guard(lock_);
        ++running_;
        if (!waiting_.empty()) {
            // Notified under the lock: once it is released the thread may run the
            // work and leave, taking its place with it.
            auto* waiting = waiting_.back();
            waiting_.pop_back();
            waiting->work = std::move(work);
            waiting->handed.notify_one();
            return;
        }
        ++threads_;
    }
    try {
        std::thread([this, work = std::move(work)]() mutable { serve(std::move(work)); }).detach();
    } catch (...) {
        std::lock_guard guard(lock_);
        --threads_;
        if (--running_ == 0) none_.notify_all();
        throw;
    }
}

void DetachedThreads::serve(std::function<void()> work) {
    Waiting place;
    for (;;) {
        try {
            work();
        } catch (...) {
        }
        // The captures go before the count drops: whoever waits for none to run
        // may then free what they point to.
        work = nullptr;
        std::unique_lock guard(lock_);
        if (--running_ == 0) none_.notify_all();
        if (waiting_.size() < maxIdle_ && !closing_) {
            waiting_.push_back(&place);
            place.handed.wait_for(guard, idleTimeout_, [&] { return place.work || closing_; });
            if (place.work) {
                work = std::move(place.work);
                place.work = nullptr;
                continue;
            }
            std::erase(waiting_, &place);
        }
        --threads_;
        if (closing_) none_.notify_all();
        return;
    }
}

std::size_t DetachedThreads::running() const {
    std::lock_guard guard(lock_);
    return running_;
}

std::size_t DetachedThreads::idle() const {
    std::lock_guard guard(lock_);
    return waiting_.size();
}

bool DetachedThreads::waitUntilNoneRun(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock guard(lock_);
    return none_.wait_until(guard, deadline, [&] { return running_ == 0; });
}

}  // namespace relayden
