/*
 * Shares a fixed total of bytes among accounts of three shares: the kept share has its own part,
 * at most a quarter of the total, the others use the rest, and foreign accounts are also capped
 * together. All counts live in the budget and change only under its lock, through take and
 * giveBack, which every account method and the account's destructor go through. require waits, up
 * to the account's remaining wait, for bytes to be given back, first asking the reclaim callback
 * to free kept bytes held beyond the kept part.
 */
#include "http/MemoryBudget.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace relayden {

namespace {

std::string mebibytes(std::size_t bytes) {
    char text[32];
    // E.g. 3 << 20 bytes prints "3.0 MiB".
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
    return text;
}

}  // namespace

MemoryBudgetExhausted::MemoryBudgetExhausted()
    : std::runtime_error("Relayden is busy with other large requests and has no memory to spare for this one now. "
                         "Try again in a few seconds.") {}

HTTPResponse MemoryBudgetExhausted::withRetryAfter(HTTPResponse answer) {
    // Sets or replaces any Retry-After already on the answer.
    answer.headers["Retry-After"] = std::to_string(retryAfterSeconds);
    return answer;
}

namespace {

std::string budgetLets(std::size_t capacity, std::size_t total, MemoryShare share) {
    return "Relayden's memory budget (" + mebibytes(total) + ") lets " +
           (share == MemoryShare::foreign ? "pages of another origin" : "one request") + " hold at most " +
           mebibytes(capacity) + (share == MemoryShare::foreign ? " together" : "");
}

}  // namespace

MemoryBudgetTooSmall::MemoryBudgetTooSmall(std::size_t needed, std::size_t capacity, std::size_t total,
                                           MemoryShare share)
    : std::runtime_error("This request would need " + mebibytes(needed) +
                         " of memory while it is read, prepared and answered; " + budgetLets(capacity, total, share) +
                         ". Send a smaller request.") {}

MemoryBudgetTooSmall MemoryBudgetTooSmall::bodyPassed(std::size_t largestBody, std::size_t capacity, std::size_t total,
                                                      MemoryShare share) {
    return MemoryBudgetTooSmall("This request's body, sent in chunks, grew past " + mebibytes(largestBody) +
                                ", the most a body may have here with the work on it: " +
                                budgetLets(capacity, total, share) + ". Send a smaller request.");
}

std::shared_ptr<MemoryBudget> MemoryBudget::make(Limits limits) {
    // Held by a shared_ptr from the start, since open passes accounts shared_from_this.
    return std::shared_ptr<MemoryBudget>(new MemoryBudget(limits));
}

// E.g. kept 64 MiB with a total of 128 MiB gives 32 MiB.
std::size_t MemoryBudget::keptPart() const { return std::min(limits_.kept, limits_.total / 4); }

std::size_t MemoryBudget::capacity(MemoryShare share) const {
    switch (share) {
        case MemoryShare::kept: return keptPart();
        // Foreign accounts are bounded both by their own limit and by what the owner share may
        // have.
        case MemoryShare::foreign: return std::min(limits_.foreign, limits_.total - keptPart());
        case MemoryShare::owner: break;
    }
    return limits_.total - keptPart();
}

void MemoryBudget::checkCapacity(std::size_t bytes, MemoryShare share) const {
    // A request that could not fit even in an empty budget fails at once instead of waiting.
    if (bytes > capacity(share)) throw MemoryBudgetTooSmall(bytes, capacity(share), limits_.total, share);
}

void MemoryBudget::setReclaim(std::function<void()> reclaim) {
    std::lock_guard guard(lock_);
    reclaim_ = std::move(reclaim);
}

bool MemoryBudget::fits(std::size_t bytes, MemoryShare share) const {
    // What the kept share holds within its part is its own; beyond it, it comes out of the rest.
    const std::size_t room = limits_.total - keptPart();
    // Kept bytes within the kept part are not counted. E.g. total 100, kept part 25, held 40 of
    // which 30 kept: used is 15 of room 75, so up to 60 more fit.
    const std::size_t used = held_ - std::min(keptHeld_, keptPart());
    // The min keeps the subtraction from wrapping when kept excess pushes used past room.
    if (bytes > room - std::min(used, room)) return false;
    if (share == MemoryShare::foreign && bytes > limits_.foreign - std::min(foreignHeld_, limits_.foreign)) return false;
    return true;
}

bool MemoryBudget::reserve(MemoryAccount& account, std::size_t bytes, std::unique_lock<std::mutex>& guard,
                           const std::chrono::steady_clock::time_point* deadline) {
    for (;;) {
        if (fits(bytes, account.share_)) break;
        // The kept share's holder is the one that gives back: it never waits on itself.
        if (account.share_ != MemoryShare::kept && reclaim_ && keptHeld_ > keptPart()) {
            // Copied and run without the lock, so that a setReclaim meanwhile does not replace the
            // running function and the callback can give back through accounts, which take this
            // lock.
            auto reclaim = reclaim_;
            guard.unlock();
            reclaim();
            guard.lock();
            if (fits(bytes, account.share_)) break;
        }
        // Without a deadline (grow) it fails after one try without waiting; with one, a timeout
        // gets a last check and any wake-up loops back to try again.
        if (!deadline || freed_.wait_until(guard, *deadline) == std::cv_status::timeout) {
            if (fits(bytes, account.share_)) break;
            return false;
        }
    }
    take(account, bytes);
    return true;
}

void MemoryBudget::take(MemoryAccount& account, std::size_t bytes) {
    held_ += bytes;
    if (account.share_ == MemoryShare::foreign) foreignHeld_ += bytes;
    if (account.share_ == MemoryShare::kept) keptHeld_ += bytes;
    std::size_t before = account.held_;
    account.held_ += bytes;
    const std::size_t large = std::max<std::size_t>(largeBytes(), 1);
    // Stamped for a single take of at least largeBytes, or when the holding crosses a multiple of
    // it: with 1 MiB, growing from 0.9 to 1.1 MiB stamps it. The max avoids dividing by zero.
    if (bytes >= large || before / large != account.held_ / large) lastLargeDemand_ = std::chrono::steady_clock::now();
}

void MemoryBudget::giveBack(MemoryAccount& account, std::size_t bytes) {
    held_ -= bytes;
    if (account.share_ == MemoryShare::foreign) foreignHeld_ -= bytes;
    if (account.share_ == MemoryShare::kept) keptHeld_ -= bytes;
    account.held_ -= bytes;
    // Every waiter is woken, as the freed bytes may suit any of them.
    if (bytes > 0) freed_.notify_all();
}

std::shared_ptr<MemoryAccount> MemoryBudget::open(MemoryShare share, std::chrono::steady_clock::duration wait) {
    return std::shared_ptr<MemoryAccount>(new MemoryAccount(shared_from_this(), share, wait));
}

std::size_t MemoryBudget::held() const {
    std::lock_guard guard(lock_);
    return held_;
}

std::chrono::steady_clock::time_point MemoryBudget::lastLargeDemand() const {
    std::lock_guard guard(lock_);
    return lastLargeDemand_;
}

MemoryAccount::~MemoryAccount() {
    std::lock_guard guard(budget_->lock_);
    // All the account still holds goes back when it is destroyed.
    budget_->giveBack(*this, held_);
}

bool MemoryAccount::grow(std::size_t bytes) {
    std::unique_lock guard(budget_->lock_);
    return budget_->reserve(*this, bytes, guard, nullptr);
}

void MemoryAccount::require(std::size_t bytes) {
    std::unique_lock guard(budget_->lock_);
    // The argument is a total, not an increment: asking for no more than is held does nothing.
    if (bytes <= held_) return;
    budget_->checkCapacity(bytes, share_);
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + waitLeft_;
    const bool taken = budget_->reserve(*this, bytes - held_, guard, &deadline);
    // Wait time spent is subtracted even on success, so successive calls share one allowance,
    // never going below zero.
    waitLeft_ -= std::min(waitLeft_, std::chrono::steady_clock::now() - started);
    if (!taken) throw MemoryBudgetExhausted();
}

void MemoryAccount::reserve(std::size_t bytes) {
    std::size_t now = held();
    // Adds to what is held, saturating at SIZE_MAX instead of wrapping.
    require(bytes > SIZE_MAX - now ? SIZE_MAX : now + bytes);
}

void MemoryAccount::settle(std::size_t bytes) {
    std::lock_guard guard(budget_->lock_);
    // Sets the holding to exactly bytes, without checking fits or waiting.
    if (bytes > held_)
        budget_->take(*this, bytes - held_);
    else
        budget_->giveBack(*this, held_ - bytes);
}

void MemoryAccount::shrinkTo(std::size_t bytes) {
    std::lock_guard guard(budget_->lock_);
    // Only lowers the holding; a larger value leaves it unchanged.
    if (held_ > bytes) budget_->giveBack(*this, held_ - bytes);
}

std::size_t MemoryAccount::capacity() const { return budget_->capacity(share_); }

std::size_t MemoryAccount::held() const {
    std::lock_guard guard(budget_->lock_);
    return held_;
}

}  // namespace relayden
