/*
 * Runs the store's calls on one worker thread per lane. post queues a job and starts a detached
 * thread only when the lane is idle. drain runs the jobs in order until the queue is empty, then
 * wakes waitIdle. savesDone captures the settings-file and keyring lanes by shared pointer, so the
 * function it returns keeps them alive after the queue is gone.
 */
#include "app/model/StoreQueue.h"

#include <thread>

namespace relayden {

StoreQueue::StoreQueue(std::shared_ptr<ModelLink> link)
    : link_(std::move(link)),
      settingsFile_(std::make_shared<SerialLane>()),
      keyring_(std::make_shared<SerialLane>()),
      prompts_(std::make_shared<SerialLane>()) {}

StoreQueue::SerialLane& StoreQueue::laneFor(Lane lane) {
    switch (lane) {
        case Lane::settingsFile: return *settingsFile_;
        case Lane::keyring: return *keyring_;
        // prompts, and any value not listed, falls through to the prompts lane.
        case Lane::prompts: break;
    }
    return *prompts_;
}

std::function<bool(std::chrono::steady_clock::time_point)> StoreQueue::savesDone() const {
    return [settingsFile = settingsFile_, keyring = keyring_](std::chrono::steady_clock::time_point deadline) {
        // Both lanes are always waited on, because the file's wait runs before the &&. Once the
        // deadline has passed, the keyring's wait returns at once.
        bool fileDone = settingsFile->waitIdle(deadline);
        return keyring->waitIdle(deadline) && fileDone;
    };
}

void StoreQueue::SerialLane::post(std::function<void()> work) {
    std::lock_guard guard(lock_);
    jobs_.push_back(std::move(work));
    // A thread already draining will reach the new job, so only the first post after the lane goes
    // idle starts a thread.
    if (draining_) return;
    draining_ = true;
    // The thread holds the lane by shared pointer, so the lane lives while its jobs run, even if
    // the queue is destroyed.
    std::thread([self = shared_from_this()] { self->drain(); }).detach();
}

bool StoreQueue::SerialLane::waitIdle(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock guard(lock_);
    return idle_.wait_until(guard, deadline, [this] { return !draining_; });
}

void StoreQueue::SerialLane::drain() {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard guard(lock_);
            if (jobs_.empty()) {
                // draining_ is cleared under the same lock as the empty check. A racing post
                // either adds its job before this check or sees draining_ false and starts a new
                // thread, so no job is left unrun.
                draining_ = false;
                idle_.notify_all();
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // The job runs outside the lock, so post and waitIdle are not blocked by a slow store
        // call.
        job();
    }
}

}  // namespace relayden
