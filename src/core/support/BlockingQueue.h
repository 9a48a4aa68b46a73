#pragma once
// Unbounded, closable queue that can end with an error. Used for stream frames
// and harness events: producers never wait, consumers block until an item, the
// normal end, or the error.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>

namespace relayden {

template <typename T>
class BlockingQueue {
public:
    // False when the queue has already ended (the item is dropped).
    bool push(T item) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            items_.push_back(std::move(item));
        }
        ready_.notify_one();
        return true;
    }

    // Normal end: consumers drain what is left, then get nullopt.
    void close() { end(nullptr); }
    // End with an error: consumers drain what is left, then pop() rethrows it.
    void fail(std::exception_ptr error) { end(std::move(error)); }

    // The next item; nullopt at the normal end; rethrows the error at a failed end.
    std::optional<T> pop() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !items_.empty() || closed_; });
        return takeLocked();
    }

    // As pop(), but gives up after the timeout: then *timedOut is set and nullopt returned.
    template <typename Rep, typename Period>
    std::optional<T> popFor(std::chrono::duration<Rep, Period> timeout, bool* timedOut) {
        std::unique_lock lock(mutex_);
        *timedOut = !ready_.wait_for(lock, timeout, [&] { return !items_.empty() || closed_; });
        if (*timedOut) return std::nullopt;
        return takeLocked();
    }

    // Every item ready at once, taken together, so that a consumer can pass them on
    // in one go. `ended` is set when the queue had ended normally and these are its
    // last items; at a failed end, once no item is left, rethrows its error.
    struct Ready {
        std::deque<T> items;
        bool ended = false;
    };
    // Waits as pop() does unless `wait` is false (then may return no item, not ended).
    Ready popReady(bool wait = true) {
        std::unique_lock lock(mutex_);
        if (wait) ready_.wait(lock, [&] { return !items_.empty() || closed_; });
        Ready ready;
        ready.items.swap(items_);
        if (closed_ && ready.items.empty() && error_) std::rethrow_exception(error_);
        ready.ended = closed_ && !error_;
        return ready;
    }

    bool isClosed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

private:
    void end(std::exception_ptr error) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            closed_ = true;
            error_ = std::move(error);
        }
        ready_.notify_all();
    }

    std::optional<T> takeLocked() {
        if (!items_.empty()) {
            T item = std::move(items_.front());
            items_.pop_front();
            return item;
        }
        if (error_) std::rethrow_exception(error_);
        return std::nullopt;
    }

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> items_;
    bool closed_ = false;
    std::exception_ptr error_;
};

}  // namespace relayden
