/*
 * Keeps a flag and a map of callbacks keyed by rising ids under one mutex: cancel sets the flag
 * once and runs the callbacks, onCancel registers one or runs it at once, and a Registration
 * erases its id through a weak pointer, so a Cancellation already destroyed is skipped.
 */
#include "support/Cancellation.h"

#include <utility>

namespace relayden {

std::shared_ptr<Cancellation> Cancellation::make() {
    // self_ lets onCancel hand each Registration a weak owner.
    std::shared_ptr<Cancellation> made(new Cancellation());
    made->self_ = made;
    return made;
}

bool Cancellation::cancelled() const {
    std::lock_guard guard(lock_);
    return cancelled_;
}

void Cancellation::cancel() {
    std::map<std::uint64_t, std::function<void()>> callbacks;
    {
        std::lock_guard guard(lock_);
        if (cancelled_) return;
        cancelled_ = true;
        // Callbacks run after the lock is released, so one may call onCancel or drop a
        // Registration without deadlocking.
        callbacks.swap(callbacks_);
    }
    for (auto& [id, callback] : callbacks) callback();
}

Cancellation::Registration Cancellation::onCancel(std::function<void()> callback) {
    {
        std::lock_guard guard(lock_);
        if (!cancelled_) {
            // Ids start at 1; 0 marks a Registration holding nothing.
            auto id = ++nextID_;
            callbacks_.emplace(id, std::move(callback));
            return Registration(self_, id);
        }
    }
    callback();
    return {};
}

Cancellation::Registration::Registration(Registration&& other) noexcept
    : owner_(std::move(other.owner_)), id_(std::exchange(other.id_, 0)) {}

Cancellation::Registration& Cancellation::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        release();
        owner_ = std::move(other.owner_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

Cancellation::Registration::~Registration() { release(); }

void Cancellation::Registration::release() {
    if (id_ == 0) return;
    if (auto owner = owner_.lock()) {
        std::lock_guard guard(owner->lock_);
        owner->callbacks_.erase(id_);
    }
    id_ = 0;
}

}  // namespace relayden
