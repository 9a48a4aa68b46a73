#pragma once
// Closable queue that can end with an error. Used for stream frames and harness
// events: consumers block until an item, the normal end, or the error; producers
// never wait, unless the queue bounds what it holds for its consumer. A consumer may instead have the items handed to it
// on the producer's thread (deliverTo), which saves a thread and a wake-up per item.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace relayden {

// While one lives on a thread, the queues that thread pushes to or ends wake their
// consumers when it ends (the outermost, when nested) instead of at each item, so
// that items pushed together are taken together: one wake-up, one send.
class QueueWakeBatch {
public:
    QueueWakeBatch() { ++depth(); }
    ~QueueWakeBatch() {
        if (--depth() > 0) return;
        auto wakes = std::move(pending());
        pending().clear();
        for (const auto& ready : wakes) ready->notify_all();
    }
    QueueWakeBatch(const QueueWakeBatch&) = delete;
    QueueWakeBatch& operator=(const QueueWakeBatch&) = delete;

    // False when no batch is open on this thread: then the caller wakes at once.
    static bool defer(const std::shared_ptr<std::condition_variable>& ready) {
        if (depth() == 0) return false;
        auto& wakes = pending();
        for (const auto& w : wakes)
            if (w == ready) return true;
        wakes.push_back(ready);
        return true;
    }

private:
    static int& depth() {
        thread_local int open = 0;
        return open;
    }
    static std::vector<std::shared_ptr<std::condition_variable>>& pending() {
        thread_local std::vector<std::shared_ptr<std::condition_variable>> wakes;
        return wakes;
    }
};

template <typename T>
class BlockingQueue {
public:
    // Unbounded.
    BlockingQueue() = default;
    // Once the items waiting for the consumer hold `mostHeld` (bytes of items that have a
    // size, else items), push waits until the consumer takes them or the queue ends.
    explicit BlockingQueue(std::size_t mostHeld) : mostHeld_(mostHeld) {}

    // False when the queue has already ended (the item is dropped).
    bool push(T item) {
        std::unique_lock lock(mutex_);
        if (mostHeld_ && held_ >= mostHeld_ && !consumer_) {
            // The consumer must hear of what waits before this thread waits for room (a wake
            // batch open on this thread would otherwise hold that news back).
            ready_->notify_all();
            room_.wait(lock, [&] { return held_ < mostHeld_ || closed_ || consumer_; });
        }
        if (closed_) return false;
        if (mostHeld_) held_ += weight(item);
        items_.push_back(std::move(item));
        if (consumer_) {
            deliverLocked(lock);
            return true;
        }
        lock.unlock();
        if (!QueueWakeBatch::defer(ready_)) ready_->notify_one();
        return true;
    }

    // From now on every item goes to `consumer`, in order and one at a time, on
    // the thread that pushes it; the items already queued and an end already
    // reached go on this thread. After the last item, `ended` gets the queue's
    // error (null at the normal end), once. Neither may throw nor hold this queue;
    // pop() is not to be used any more. Both are let go after `ended`.
    void deliverTo(std::function<void(T&&)> consumer, std::function<void(std::exception_ptr)> ended) {
        std::unique_lock lock(mutex_);
        consumer_ = std::move(consumer);
        ended_ = std::move(ended);
        room_.notify_all();
        deliverLocked(lock);
    }

    // Normal end: consumers drain what is left, then get nullopt.
    void close() { end(nullptr); }
    // End with an error: consumers drain what is left, then pop() rethrows it.
    void fail(std::exception_ptr error) { end(std::move(error)); }

    // The next item; nullopt at the normal end; rethrows the error at a failed end.
    std::optional<T> pop() {
        std::unique_lock lock(mutex_);
        waitReady(lock);
        return takeLocked();
    }

    // As pop(), but gives up after the timeout: then *timedOut is set and nullopt returned.
    template <typename Rep, typename Period>
    std::optional<T> popFor(std::chrono::duration<Rep, Period> timeout, bool* timedOut) {
        std::unique_lock lock(mutex_);
        *timedOut = !ready_->wait_for(lock, timeout, [&] { return !items_.empty() || closed_; });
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
        if (wait) waitReady(lock);
        Ready ready;
        ready.items.swap(items_);
        tookAll();
        if (closed_ && ready.items.empty() && error_) std::rethrow_exception(error_);
        ready.ended = closed_ && !error_;
        return ready;
    }

    bool isClosed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    // How many consumers wait in pop() or popReady() now: lets a caller start a batch only
    // once its consumer is asleep.
    std::size_t waitingConsumers() const {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

private:
    void end(std::exception_ptr error) {
        std::unique_lock lock(mutex_);
        if (closed_) return;
        closed_ = true;
        error_ = std::move(error);
        room_.notify_all();
        if (consumer_) {
            deliverLocked(lock);
            return;
        }
        lock.unlock();
        if (!QueueWakeBatch::defer(ready_)) ready_->notify_all();
    }

    // Whoever finds nobody delivering delivers everything that is there, including
    // what others push meanwhile; they only queue it. Called and returns locked.
    void deliverLocked(std::unique_lock<std::mutex>& lock) {
        if (delivering_) return;
        delivering_ = true;
        for (;;) {
            if (!items_.empty()) {
                T item = std::move(items_.front());
                items_.pop_front();
                lock.unlock();
                consumer_(std::move(item));
                lock.lock();
            } else if (closed_ && consumer_) {
                auto consumer = std::move(consumer_);
                auto ended = std::move(ended_);
                consumer_ = nullptr;
                ended_ = nullptr;
                auto error = error_;
                lock.unlock();
                ended(std::move(error));
                // Let go unlocked: what they hold may take locks of its own on the way out.
                consumer = nullptr;
                ended = nullptr;
                lock.lock();
            } else {
                break;
            }
        }
        delivering_ = false;
    }

    static std::size_t weight(const T& item) {
        if constexpr (requires { item.size(); })
            return item.size();
        else
            return 1;
    }

    void waitReady(std::unique_lock<std::mutex>& lock) {
        ++waiting_;
        ready_->wait(lock, [&] { return !items_.empty() || closed_; });
        --waiting_;
    }

    void tookAll() {
        if (!mostHeld_) return;
        held_ = 0;
        room_.notify_all();
    }

    std::optional<T> takeLocked() {
        if (!items_.empty()) {
            T item = std::move(items_.front());
            items_.pop_front();
            if (mostHeld_) {
                held_ -= std::min(held_, weight(item));
                if (held_ < mostHeld_) room_.notify_all();
            }
            return item;
        }
        if (error_) std::rethrow_exception(error_);
        return std::nullopt;
    }

    mutable std::mutex mutex_;
    // Shared with a wake batch, which may outlast the queue.
    std::shared_ptr<std::condition_variable> ready_ = std::make_shared<std::condition_variable>();
    std::deque<T> items_;
    const std::size_t mostHeld_ = 0;  // 0: unbounded
    std::size_t held_ = 0;
    std::condition_variable room_;
    bool closed_ = false;
    std::size_t waiting_ = 0;
    std::exception_ptr error_;
    std::function<void(T&&)> consumer_;
    std::function<void(std::exception_ptr)> ended_;
    bool delivering_ = false;
};

}  // namespace relayden
