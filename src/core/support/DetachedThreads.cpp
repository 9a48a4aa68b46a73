/*
 * Runs each piece of work on a detached thread that then parks for reuse. start pops the most
 * recently parked Waiting place and hands the work over through that place's own lock and
 * condition, or else spawns a thread running serve. serve loops: run the work, drop it, lower
 * running_, then park up to idleTimeout_ unless maxIdle_ places wait or the pool is closing. none_
 * wakes the destructor and waitUntilNoneRun when the counts reach zero.
 */
#include "support/DetachedThreads.h"

#include <algorithm>
#include <thread>

namespace relayden {

DetachedThreads::DetachedThreads(std::size_t maxIdle, std::chrono::milliseconds idleTimeout)
    : maxIdle_(maxIdle), idleTimeout_(idleTimeout) {}

DetachedThreads::~DetachedThreads() {
    // The pool lock is taken before a place's lock here; serve never takes them in the other
    // order, since it unlocks its place before taking the pool lock.
    std::unique_lock guard(lock_);
    closing_ = true;
    for (const auto& waiting : waiting_) {
        {
            std::lock_guard mine(waiting->lock);
            waiting->closing = true;
        }
        waiting->handed.notify_one();
    }
    // threads_ must also reach zero: a leaving thread still touches lock_ and none_ after its last
    // work.
    none_.wait(guard, [&] { return running_ == 0 && threads_ == 0; });
}

DetachedThreads& DetachedThreads::shared() {
    // Never destroyed: a thread still running or waiting at exit may touch it.
    static auto* threads = new DetachedThreads();
    return *threads;
}

void DetachedThreads::start(std::function<void()> work) {
    std::shared_ptr<Waiting> waiting;
    {
        std::lock_guard guard(lock_);
        // Counted before any thread runs, so waitUntilNoneRun sees the work at once.
        ++running_;
        if (waiting_.empty()) {
            ++threads_;
        } else {
            waiting = std::move(waiting_.back());
            waiting_.pop_back();
        }
    }
    if (waiting) {
        {
            std::lock_guard mine(waiting->lock);
            waiting->work = std::move(work);
        }
        waiting->handed.notify_one();
        return;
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
    auto place = std::make_shared<Waiting>();
    auto handed = [&] { return place->work || place->closing; };
    for (;;) {
        try {
            work();
        } catch (...) {
        }
        // The captures go before the count drops: whoever waits for none to run
        // may then free what they point to.
        work = nullptr;
        {
            std::lock_guard guard(lock_);
            if (--running_ == 0) none_.notify_all();
            // Breaking here ends the thread without parking.
            if (waiting_.size() >= maxIdle_ || closing_) break;
            waiting_.push_back(place);
        }
        std::unique_lock mine(place->lock);
        if (!place->handed.wait_for(mine, idleTimeout_, handed)) {
            mine.unlock();
            {
                std::lock_guard guard(lock_);
                // Absent means start already popped this place and is about to hand it work.
                auto it = std::find(waiting_.begin(), waiting_.end(), place);
                if (it != waiting_.end()) {
                    waiting_.erase(it);
                    break;
                }
            }
            // Taken just as its time ran out: the work is on its way.
            mine.lock();
            place->handed.wait(mine, handed);
        }
        if (!place->work) break;  // the pool is closing
        work = std::move(place->work);
        place->work = nullptr;
    }
    std::lock_guard guard(lock_);
    --threads_;
    // Only the destructor waits on threads_, and only after setting closing_.
    if (closing_) none_.notify_all();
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
