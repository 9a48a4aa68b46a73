#include "support/DetachedThreads.h"

#include <thread>

namespace relayden {

DetachedThreads::DetachedThreads(std::size_t maxIdle, std::chrono::milliseconds idleTimeout)
    : maxIdle_(maxIdle), idleTimeout_(idleTimeout) {}

DetachedThreads::~DetachedThreads() {
    std::unique_lock guard(lock_);
    closing_ = true;
    work_.notify_all();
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
        // Only as many pieces wait as there are threads waiting, so each is taken at once.
        if (handedOver_.size() < idle_) {
            handedOver_.push_back(std::move(work));
            work_.notify_one();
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
        bool handed = false;
        if (idle_ < maxIdle_ && !closing_) {
            ++idle_;
            handed = work_.wait_for(guard, idleTimeout_, [&] { return !handedOver_.empty() || closing_; }) &&
                     !handedOver_.empty();
            --idle_;
        }
        if (!handed) {
            --threads_;
            if (closing_) none_.notify_all();
            return;
        }
        work = std::move(handedOver_.front());
        handedOver_.pop_front();
    }
}

std::size_t DetachedThreads::running() const {
    std::lock_guard guard(lock_);
    return running_;
}

std::size_t DetachedThreads::idle() const {
    std::lock_guard guard(lock_);
    return idle_ - handedOver_.size();
}

bool DetachedThreads::waitUntilNoneRun(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock guard(lock_);
    return none_.wait_until(guard, deadline, [&] { return running_ == 0; });
}

}  // namespace relayden
