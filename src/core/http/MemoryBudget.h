#pragma once
// The bytes all requests hold at once (their bodies as they are read, the work on them and
// what they build from it, the response store's records) drawn from one server-wide budget.
// Each request holds an account, opened from its head with what its body and work are
// expected to take, grown before work that builds more and shrunk once work is done; the
// response store holds one too, within a share of its own that requests never take. Pages
// of another origin share a small part of the budget, whatever token they send. An account
// grows by one rule, its first reservation included: more than one holder of its share
// could ever hold is refused at once and for good (MemoryBudgetTooSmall, answered 413);
// otherwise, while the budget cannot give it, the request waits for others to give bytes
// back, all its waits together bounded by one allowance, and is then refused
// (MemoryBudgetExhausted, answered 503 with Retry-After).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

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
    // A body of unknown length (sent in chunks) that has grown past `largestBody`, the most that
    // fits with the work on it.
    static MemoryBudgetTooSmall bodyPassed(std::size_t largestBody, std::size_t capacity, std::size_t total,
                                           MemoryShare share);

private:
    explicit MemoryBudgetTooSmall(const std::string& message) : std::runtime_error(message) {}
};

class MemoryBudget;

// What one holder (a request, the response store) has taken from the budget; given back when it ends.
class MemoryAccount {
public:
    ~MemoryAccount();
    MemoryAccount(const MemoryAccount&) = delete;
    MemoryAccount& operator=(const MemoryAccount&) = delete;

    // More bytes without waiting; false (nothing taken) when the budget cannot give them: for
    // work that can do without them (a copy not made).
    [[nodiscard]] bool grow(std::size_t bytes);
    // Holds at least `bytes` from now on. Throws MemoryBudgetTooSmall when the budget could never
    // give them; otherwise waits for others to give bytes back, within what is left of the
    // account's wait (every wait of the account draws on it), and throws MemoryBudgetExhausted
    // when they have not come by then.
    void require(std::size_t bytes);
    // require(held() + bytes): for work about to build `bytes` more.
    void reserve(std::size_t bytes);
    // Holds exactly `bytes` from now on, whatever the budget has left: for what is already
    // allocated (a record the store keeps).
    void settle(std::size_t bytes);
    // Gives back what is held beyond `bytes`: what finished work no longer needs.
    void shrinkTo(std::size_t bytes);
    std::size_t held() const;
    MemoryShare share() const { return share_; }
    // The most one holder of this account's share can hold (MemoryBudget::capacity).
    std::size_t capacity() const;
    const MemoryBudget& budget() const { return *budget_; }

private:
    friend class MemoryBudget;
    MemoryAccount(std::shared_ptr<MemoryBudget> budget, MemoryShare share, std::chrono::steady_clock::duration wait)
        : budget_(std::move(budget)), share_(share), waitLeft_(wait) {}
    std::shared_ptr<MemoryBudget> budget_;
    MemoryShare share_;
    std::size_t held_ = 0;                          // guarded by the budget's lock
    std::chrono::steady_clock::duration waitLeft_;  // guarded by the budget's lock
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

    // An account holding nothing yet, which may wait `wait` in all for what it requires.
    std::shared_ptr<MemoryAccount> open(MemoryShare share = MemoryShare::owner,
                                        std::chrono::steady_clock::duration wait = {});

    // The most one holder of `share` can hold: requests never take the kept share, and what its
    // holder keeps beyond its part is taken from the rest until a request needs it (setReclaim).
    std::size_t capacity(MemoryShare share) const;
    // Asked, without the budget's lock, when a request finds the budget spent while the kept
    // share holds beyond its part: the holder gives back what it can.
    void setReclaim(std::function<void()> reclaim);

    std::size_t held() const;
    const Limits& limits() const { return limits_; }
    // What counts as large work for this budget, a 64th of it: freed heap is worth giving back
    // after it (MemoryRelease::releaseWhenQuiet), and not while it keeps coming.
    std::size_t largeBytes() const { return limits_.total / 64; }
    // When an account last took a large amount (largeBytes or more at once, or crossed a
    // multiple of it while it grew).
    std::chrono::steady_clock::time_point lastLargeDemand() const;

private:
    explicit MemoryBudget(Limits limits) : limits_(limits) {}
    friend class MemoryAccount;
    std::size_t keptPart() const;
    bool fits(std::size_t bytes, MemoryShare share) const;
    // Throws MemoryBudgetTooSmall when one holder of `share` could never hold `bytes`.
    void checkCapacity(std::size_t bytes, MemoryShare share) const;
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
