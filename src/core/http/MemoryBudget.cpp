#include "http/MemoryBudget.h"

#include <algorithm>

#include "support/MemoryRelease.h"

namespace relayden {

MemoryBudgetExhausted::MemoryBudgetExhausted()
    : std::runtime_error("Relayden is busy with other large requests and has no memory to spare for this one now. "
                         "Try again in a few seconds.") {}

HTTPResponse MemoryBudgetExhausted::withRetryAfter(HTTPResponse answer) {
    answer.headers["Retry-After"] = std::to_string(retryAfterSeconds);
    return answer;
}

std::shared_ptr<MemoryBudget> MemoryBudget::make(Limits limits) {
    return std::shared_ptr<MemoryBudget>(new MemoryBudget(limits));
}

bool MemoryBudget::fits(std::size_t bytes, MemoryShare share) const {
    if (bytes > limits_.total - std::min(held_, limits_.total)) return false;
    if (share == MemoryShare::foreign && bytes > limits_.foreign - std::min(foreignHeld_, limits_.foreign)) return false;
    return true;
}

void MemoryBudget::take(MemoryAccount& account, std::size_t bytes) {
    held_ += bytes;
    if (account.share_ == MemoryShare::foreign) foreignHeld_ += bytes;
    std::size_t before = account.held_;
    account.held_ += bytes;
    if (bytes >= MemoryRelease::threshold || before / MemoryRelease::threshold != account.held_ / MemoryRelease::threshold)
        lastLargeDemand_ = std::chrono::steady_clock::now();
}

void MemoryBudget::giveBack(MemoryAccount& account, std::size_t bytes) {
    held_ -= bytes;
    if (account.share_ == MemoryShare::foreign) foreignHeld_ -= bytes;
    account.held_ -= bytes;
    if (bytes > 0) freed_.notify_all();
}

std::shared_ptr<MemoryAccount> MemoryBudget::open(std::size_t bytes, MemoryShare share,
                                                          std::chrono::steady_clock::time_point deadline) {
    std::shared_ptr<MemoryAccount> account(new MemoryAccount(shared_from_this(), share));
    std::unique_lock guard(lock_);
    if (!freed_.wait_until(guard, deadline, [&] { return fits(bytes, share); })) return nullptr;
    take(*account, bytes);
    return account;
}

std::shared_ptr<MemoryAccount> MemoryBudget::open(MemoryShare share) {
    return std::shared_ptr<MemoryAccount>(new MemoryAccount(shared_from_this(), share));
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
    budget_->giveBack(*this, held_);
}

bool MemoryAccount::grow(std::size_t bytes) {
    std::lock_guard guard(budget_->lock_);
    if (!budget_->fits(bytes, share_)) return false;
    budget_->take(*this, bytes);
    return true;
}

bool MemoryAccount::grow(std::size_t bytes, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock guard(budget_->lock_);
    if (!budget_->freed_.wait_until(guard, deadline, [&] { return budget_->fits(bytes, share_); })) return false;
    budget_->take(*this, bytes);
    return true;
}

void MemoryAccount::require(std::size_t bytes) {
    std::size_t now = held();
    if (bytes > now && !grow(bytes - now)) throw MemoryBudgetExhausted();
}

void MemoryAccount::settle(std::size_t bytes) {
    std::lock_guard guard(budget_->lock_);
    if (bytes > held_)
        budget_->take(*this, bytes - held_);
    else
        budget_->giveBack(*this, held_ - bytes);
}

std::size_t MemoryAccount::held() const {
    std::lock_guard guard(budget_->lock_);
    return held_;
}

}  // namespace relayden
