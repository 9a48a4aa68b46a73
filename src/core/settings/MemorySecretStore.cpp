/*
 * Keeps items in a map keyed by service and account, guarded by one mutex that every call takes
 * before counting itself in calls_. A call then passes the silence check and the availability
 * check before it looks at items_. A silent daemon and an unanswered prompt are modelled by waits
 * on condition variables that release the lock, and the setters notify those waiters after they
 * let the lock go. Writes asked while silent are queued in writesHeld_ and applied when silence
 * ends; they are dropped if the store becomes unavailable first.
 */
#include "settings/SecretStore.h"

#include <chrono>

namespace relayden {

SecretLookupStatus MemorySecretStore::find(const std::string& service, const std::string& account) {
    std::unique_lock lock(mutex_);
    ++calls_.find;
    // timesOut may release and retake the lock while it waits, so every other flag is read only
    // after it returns.
    if (timesOut(lock)) return SecretLookupStatus::noAnswer;
    if (!available_) return SecretLookupStatus::unavailable;
    auto it = items_.find({service, account});
    if (it == items_.end()) return SecretLookupStatus::notFound;
    return it->second.locked ? SecretLookupStatus::locked : SecretLookupStatus::found;
}

SecretLookup MemorySecretStore::read(const std::string& service, const std::string& account, bool allowUserPrompt) {
    std::unique_lock lock(mutex_);
    ++calls_.read;
    if (timesOut(lock)) return {SecretLookupStatus::noAnswer, {}};
    if (!available_) return {SecretLookupStatus::unavailable, {}};
    auto it = items_.find({service, account});
    if (it == items_.end()) return {SecretLookupStatus::notFound, {}};
    if (it->second.locked) {
        if (!allowUserPrompt) return {SecretLookupStatus::locked, {}};
        waitAtPrompt(lock);
        // Gone with its prompt open: the call ends, as LibsecretSecretStore ends it.
        if (!available_) return {SecretLookupStatus::unavailable, {}};
        if (!userAcceptsUnlock_) return {SecretLookupStatus::locked, {}};
        // The prompt wait released the lock, so the item may have been erased meanwhile; it is
        // looked up again rather than trusting the old iterator.
        it = items_.find({service, account});
        if (it == items_.end()) return {SecretLookupStatus::notFound, {}};
        // The accepted unlock sticks: later reads find the item unlocked and ask nothing.
        it->second.locked = false;
    }
    return {SecretLookupStatus::found, it->second.secret};
}

SecretWriteStatus MemorySecretStore::write(const std::string& service, const std::string& account,
                                           std::string_view secret) {
    std::unique_lock lock(mutex_);
    ++calls_.write;
    if (timesOut(lock)) {
        // setSilent(false) applies the held writes in the order they were asked, so a later write
        // to the same item wins.
        writesHeld_.push_back({service, account, std::string(secret)});
        return SecretWriteStatus::noAnswer;
    }
    if (!available_ || refusesWrites_) return SecretWriteStatus::notStored;
    // Only an existing locked item prompts; a new item or an unlocked one is written at once.
    if (auto it = items_.find({service, account}); it != items_.end() && it->second.locked) {
        // Into a locked keyring: its prompt asks the user to unlock it first.
        waitAtPrompt(lock);
        if (!available_ || !userAcceptsUnlock_) return SecretWriteStatus::notStored;
    }
    // A write always leaves the item unlocked, even when it replaces a locked one.
    items_[{service, account}] = Item{std::string(secret), false};
    return SecretWriteStatus::stored;
}

bool MemorySecretStore::timesOut(std::unique_lock<std::mutex>& lock) {
    if (!silent_) return false;
    // Returns early once setSilent(false) notifies; the 5 ms wait plays the time-out, and the lock
    // is held again afterwards.
    silenceEnded_.wait_for(lock, std::chrono::milliseconds(5), [this] { return !silent_; });
    if (!silent_) return false;
    ++unanswered_;
    return true;
}

void MemorySecretStore::waitAtPrompt(std::unique_lock<std::mutex>& lock) {
    // Without a stuck prompt, the prompt answers at once and the caller goes by
    // userAcceptsUnlock_.
    if (!promptNeverAnswered_) return;
    ++openPrompts_;
    // Also wakes when the store turns unavailable, so setAvailable(false) ends every waiting
    // prompt.
    promptAnswered_.wait(lock, [this] { return !promptNeverAnswered_ || !available_; });
    --openPrompts_;
}

bool MemorySecretStore::remove(const std::string& service, const std::string& account) {
    std::unique_lock lock(mutex_);
    ++calls_.remove;
    if (timesOut(lock) || !available_) return false;
    auto it = items_.find({service, account});
    if (it != items_.end()) {
        // An absent item counts as removed and gives true; only a locked one gives false.
        if (it->second.locked) return false;
        items_.erase(it);
    }
    return true;
}

void MemorySecretStore::put(const std::string& service, const std::string& account, std::string secret, bool locked) {
    std::lock_guard lock(mutex_);
    // Bypasses availability, silence and the call counters, so a test can set up items in any
    // state.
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
        // A daemon that ends takes what waited for it along.
        if (!available) writesHeld_.clear();
    }
    // Notified after the lock is released, so woken prompt waiters can take the mutex at once.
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

void MemorySecretStore::setSilent(bool silent) {
    {
        std::lock_guard lock(mutex_);
        silent_ = silent;
        if (!silent) {
            // The calls that waited for the daemon are carried out as it resumes.
            for (auto& held : writesHeld_) items_[{held.service, held.account}] = Item{std::move(held.secret), false};
            writesHeld_.clear();
        }
    }
    silenceEnded_.notify_all();
}

int MemorySecretStore::unanswered() const {
    std::lock_guard lock(mutex_);
    return unanswered_;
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
