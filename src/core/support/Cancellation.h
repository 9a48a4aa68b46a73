#pragma once
// A one-way signal that some work is no longer wanted (its client has gone):
// asked by polling, or heard through callbacks. Safe from any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace relayden {

class Cancellation {
public:
    // Ends a callback's interest when destroyed. A callback already running goes
    // on, so callbacks must own what they touch.
    class Registration {
    public:
        Registration() = default;
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&& other) noexcept;
        ~Registration();

    private:
        friend class Cancellation;
        Registration(std::weak_ptr<Cancellation> owner, std::uint64_t id) : owner_(std::move(owner)), id_(id) {}
        void release();
        std::weak_ptr<Cancellation> owner_;
        std::uint64_t id_ = 0;
    };

    static std::shared_ptr<Cancellation> make();

    bool cancelled() const;
    // Once; runs the callbacks on the calling thread.
    void cancel();
    // Runs `callback` when cancelled, at once on this thread when that has happened already.
    [[nodiscard]] Registration onCancel(std::function<void()> callback);

private:
    Cancellation() = default;

    mutable std::mutex lock_;
    bool cancelled_ = false;
    std::uint64_t nextID_ = 0;
    std::map<std::uint64_t, std::function<void()>> callbacks_;
    std::weak_ptr<Cancellation> self_;
};

}  // namespace relayden
