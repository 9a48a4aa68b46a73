#pragma once
// The bytes all requests hold at once (their bodies as they are read, the work on them,
// the response store's records) drawn from one server-wide budget. Each request holds an
// account, opened from its head with what its body and work are expected to take, grown
// as the work needs more and shrunk once the work is done; the response store holds one
// too, within a share of its own that requests never take. Pages of another origin share
// a small part of the budget, whatever token they send. Past the budget a new request
// waits a bounded time for others to finish, and is then refused (MemoryBudgetExhausted,
// answered 503 with Retry-After); work under way that needs more than the budget can give
// stops the same way rather than wait for memory held by requests that may themselves be
// waiting. A request the budget could never hold is refused at once and for good
// (MemoryBudgetTooSmall, answered 413).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "http/HTTPTypes.h"

namespace relayden {

class MemoryBudgetExhausted : public std::runtime_error {
public:
    MemoryBudgetExhausted();
    // Seconds a client is asked to wait before it tries again.
    static constexpr int retryAfterSeconds = 2;
    // The answer refusing a request for want of memory, with the wait the client is asked for.
    static HTTPResponse withRetryAfter(HTTPResponse answer);
};

// Pages of another origin draw on a small share of the budget, whatever token they send;
// long-lived records (the response store) keep a share that requests never take.
enum class MemoryShare { owner, foreign, kept };

// More than one holder of its share could ever hold, however long it waited.
class MemoryBudgetTooSmall : public std::runtime_error {
public:
    MemoryBudgetTooSmall(std::size_t needed, std::size_t capacity, std::size_t total, MemoryShare share);
};

class MemoryBudget;

// What one holder (a request, the response store) has taken from the budget; given back when it ends.
class MemoryAccount {
public:
    ~MemoryAccount();
    MemoryAccount(const MemoryAccount&) = delete;
    MemoryAccount& operator=(const MemoryAccount&) = delete;

    // More bytes without waiting; false (nothing taken) when the budget cannot give them.
    [[nodiscard]] bool grow(std::size_t bytes);
    // As grow, waiting for others to give bytes back until the deadline.
    [[nodiscard]] bool grow(std::size_t bytes, std::chrono::steady_clock::time_point deadline);
    // Holds at least `bytes`; throws MemoryBudgetTooSmall when the budget could never give them,
    // MemoryBudgetExhausted when it cannot now.
    void require(std::size_t bytes);
    // Holds exactly `bytes` from now on, whatever the budget has left: for what is already
    // allocated (a record the store keeps).
    void settle(std::size_t bytes);
    // Gives back what is held beyond `bytes`: what finished work no longer needs.
    void shrinkTo(std::size_t bytes);
    std::size_t held() const;
    MemoryShare share() const { return share_; }
    // The most one holder of this account's share can hold (MemoryBudget::capacity).
    std::size_t capacity() const;

private:
    friend class MemoryBudget;
    MemoryAccount(std::shared_ptr<MemoryBudget> budget, MemoryShare share) : budget_(std::move(budget)), share_(share) {}
    std::shared_ptr<MemoryBudget> budget_;
    MemoryShare share_;
    std::size_t held_ = 0;  // guarded by the budget's lock
};

class MemoryBudget : public std::enable_shared_from_this<MemoryBudget> {
public:
    struct Limits {
        std::size_t total = std::size_t{1} << 30;
        // What all requests from pages of another origin may hold together.
        std::size_t foreign = std::size_t{64} << 20;
        // What long-lived records (an owner's response store) keep apart from requests, at most
        // a quarter of the total; none unless the owner keeps records.
        std::size_t kept = 0;
    };

    // What any request holds besides its body: the head, the answer, the bookkeeping.
    static constexpr std::size_t requestFloorBytes = 64 * 1024;

    static std::shared_ptr<MemoryBudget> make(Limits limits);

    // An account holding `bytes`, once the budget has them; nullptr when it has not by the deadline.
    std::shared_ptr<MemoryAccount> open(std::size_t bytes, MemoryShare share,
                                        std::chrono::steady_clock::time_point deadline);
    // An account holding nothing yet, as the response store keeps.
    std::shared_ptr<MemoryAccount> open(MemoryShare share = MemoryShare::owner);

    // The most one holder of `share` can hold: requests never take the kept share, and the kept
    // share holds beyond its part only what requests leave, until they need it (setReclaim).
    std::size_t capacity(MemoryShare share) const;
    // Throws MemoryBudgetTooSmall when one holder of `share` could never hold `bytes`.
    void checkCapacity(std::size_t bytes, MemoryShare share) const;
    // Asked, without the budget's lock, when a request finds the budget spent while the kept
    // share holds beyond its part: the holder gives back what it can.
    void setReclaim(std::function<void()> reclaim);

    std::size_t held() const;
    const Limits& limits() const { return limits_; }
    // When an account last took a large amount (MemoryRelease::threshold or more at once, or
    // crossed it while it grew): freed heap is worth giving back only once large work has
    // stopped coming.
    std::chrono::steady_clock::time_point lastLargeDemand() const;

private:
    explicit MemoryBudget(Limits limits) : limits_(limits) {}
    friend class MemoryAccount;
    std::size_t keptPart() const;
    bool fits(std::size_t bytes, MemoryShare share) const;
    // Takes `bytes` for the account once they fit, reclaiming the kept share's excess first and
    // then waiting until the deadline when one is given; false when they did not fit.
    bool reserve(MemoryAccount& account, std::size_t bytes, std::unique_lock<std::mutex>& guard,
                 const std::chrono::steady_clock::time_point* deadline);
    void take(MemoryAccount& account, std::size_t bytes);
    void giveBack(MemoryAccount& account, std::size_t bytes);

    Limits limits_;
    mutable std::mutex lock_;
    std::condition_variable freed_;
    std::function<void()> reclaim_;
    std::size_t held_ = 0;
    std::size_t foreignHeld_ = 0;
    std::size_t keptHeld_ = 0;
    std::chrono::steady_clock::time_point lastLargeDemand_{};
};

}  // namespace relayden
