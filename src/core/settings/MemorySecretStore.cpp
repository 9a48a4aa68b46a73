#include "settings/SecretStore.h"

namespace relayden {

SecretLookupStatus MemorySecretStore::find(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    ++calls_.find;
    if (!available_) return SecretLookupStatus::unavailable;
    auto it = items_.find({service, account});
    if (it == items_.end()) return SecretLookupStatus::notFound;
    return it->second.locked ? SecretLookupStatus::locked : SecretLookupStatus::found;
}

SecretLookup MemorySecretStore::read(const std::string& service, const std::string& account, bool allowUserPrompt) {
    std::unique_lock lock(mutex_);
    ++calls_.read;
    if (!available_) return {SecretLookupStatus::unavailable, {}};
    auto it = items_.find({service, account});
    if (it == items_.end()) return {SecretLookupStatus::notFound, {}};
    if (it->second.locked) {
        if (!allowUserPrompt) return {SecretLookupStatus::locked, {}};
        waitAtPrompt(lock);
        // Gone with its prompt open: the call ends, as LibsecretSecretStore ends it.
        if (!available_) return {SecretLookupStatus::unavailable, {}};
        if (!userAcceptsUnlock_) return {SecretLookupStatus::locked, {}};
        it = items_.find({service, account});
        if (it == items_.end()) return {SecretLookupStatus::notFound, {}};
        it->second.locked = false;
    }
    return {SecretLookupStatus::found, it->second.secret};
}

bool MemorySecretStore::write(const std::string& service, const std::string& account, std::string_view secret) {
    std::unique_lock lock(mutex_);
    ++calls_.write;
    if (!available_ || refusesWrites_) return false;
    if (auto it = items_.find({service, account}); it != items_.end() && it->second.locked) {
        // Into a locked keyring: its prompt asks the user to unlock it first.
        waitAtPrompt(lock);
        if (!available_ || !userAcceptsUnlock_) return false;
    }
    items_[{service, account}] = Item{std::string(secret), false};
    return true;
}

void MemorySecretStore::waitAtPrompt(std::unique_lock<std::mutex>& lock) {
    if (!promptNeverAnswered_) return;
    ++openPrompts_;
    promptAnswered_.wait(lock, [this] { return !promptNeverAnswered_ || !available_; });
    --openPrompts_;
}

bool MemorySecretStore::remove(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    ++calls_.remove;
    if (!available_) return false;
    auto it = items_.find({service, account});
    if (it != items_.end()) {
        if (it->second.locked) return false;
        items_.erase(it);
    }
    return true;
}

void MemorySecretStore::put(const std::string& service, const std::string& account, std::string secret, bool locked) {
    std::lock_guard lock(mutex_);
    items_[{service, account}] = Item{std::move(secret), locked};
}

std::optional<MemorySecretStore::Item> MemorySecretStore::item(const std::string& service,
                                                               const std::string& account) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find({service, account});
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

void MemorySecretStore::setAvailable(bool available) {
    {
        std::lock_guard lock(mutex_);
        available_ = available;
    }
    promptAnswered_.notify_all();
}

void MemorySecretStore::setUserAcceptsUnlock(bool accepts) {
    std::lock_guard lock(mutex_);
    userAcceptsUnlock_ = accepts;
}

void MemorySecretStore::setPromptNeverAnswered(bool neverAnswered) {
    {
        std::lock_guard lock(mutex_);
        promptNeverAnswered_ = neverAnswered;
    }
    promptAnswered_.notify_all();
}

int MemorySecretStore::openPrompts() const {
    std::lock_guard lock(mutex_);
    return openPrompts_;
}

void MemorySecretStore::setRefusesWrites(bool refuses) {
    std::lock_guard lock(mutex_);
    refusesWrites_ = refuses;
}

MemorySecretStore::Calls MemorySecretStore::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

}  // namespace relayden
