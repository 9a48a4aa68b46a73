#pragma once
// The settings store's calls, off the main thread, in three lanes: the settings file,
// the keyring, and the key reads that may show the keyring's prompt. Each lane runs
// its calls one at a time in the order asked, on a thread that lives while there is
// work; the lanes do not wait for one another, so a prompt nobody answers, or a keyring
// that does not answer, holds up no save of the settings file. A call may wait on the
// keyring for good: nothing ever waits for a lane without a bound.
//
//   queue->ask<RelaydenSettings>(StoreQueue::Lane::keyring, [store] { return store->...; },
//                                [](const StoreQueue::Answer<RelaydenSettings>& answer) { ... });
//
// The answer comes back on the main thread through the model's link, so never once the
// model is gone.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/model/ModelLink.h"

namespace relayden {

class StoreQueue {
public:
    enum class Lane { settingsFile, keyring, prompts };

    // A call's result, or what it threw.
    template <typename T>
    struct Answer {
        std::optional<T> value;
        std::exception_ptr error;
        const T& get() const {
            if (error) std::rethrow_exception(error);
            return *value;
        }
    };

    explicit StoreQueue(std::shared_ptr<ModelLink> link);

    // work() runs on the lane's thread; then(answer) on the main thread.
    template <typename T, typename Work, typename Then>
    void ask(Lane lane, Work work, Then then);

    // Calls asked whose answers have not reached the main thread yet (a keyring that does
    // not answer, or a prompt nobody answers, keeps them for good). Main thread only.
    bool pending() const { return pending_ > 0; }

    // Until the settings file's and the keyring's lanes have nothing left to do, or the
    // deadline; true when they were done. Reads waiting at a prompt do not count. From any
    // thread, also after the model is gone: the function holds what it needs.
    std::function<bool(std::chrono::steady_clock::time_point)> savesDone() const;

private:
    class SerialLane;
    SerialLane& laneFor(Lane lane);

    std::shared_ptr<ModelLink> link_;
    std::shared_ptr<SerialLane> settingsFile_, keyring_, prompts_;
    int pending_ = 0;
};

// One lane: its calls one at a time in the order asked, on a thread that lives while there is work.
class StoreQueue::SerialLane : public std::enable_shared_from_this<SerialLane> {
public:
    void post(std::function<void()> work);
    // True once every call asked so far has returned; false when the deadline came first.
    bool waitIdle(std::chrono::steady_clock::time_point deadline);

private:
    void drain();

    std::mutex lock_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    bool draining_ = false;
};

template <typename T, typename Work, typename Then>
void StoreQueue::ask(Lane lane, Work work, Then then) {
    ++pending_;
    laneFor(lane).post([work = std::move(work), then = std::move(then), link = link_, pending = &pending_]() mutable {
        Answer<T> answer;
        try {
            answer.value.emplace(work());
        } catch (...) {
            answer.error = std::current_exception();
        }
        link->post([then = std::move(then), answer = std::move(answer), pending] {
            --*pending;
            then(answer);
        });
    });
}

}  // namespace relayden
