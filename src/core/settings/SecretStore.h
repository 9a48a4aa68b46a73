#pragma once
// The user's secret storage, reduced to what the settings store needs: items
// identified by a service and an account name, each holding one secret.
// LibsecretSecretStore talks to the Secret Service; MemorySecretStore stands in
// for it in tests.

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace relayden {

enum class SecretLookupStatus {
    found,        // an item is there (and, for a read, its secret came back)
    notFound,     // the Secret Service answered: no such item
    locked,       // an item is there, but reading it needs the user to unlock it
    unavailable,  // the Secret Service could not be reached or failed; nothing is known
    // The Secret Service is there but did not answer within its calls' time-out (a daemon
    // that is stopped or hung): nothing is known, and it may still carry the call out.
    noAnswer,
};

enum class SecretWriteStatus {
    stored,
    notStored,  // refused, or no Secret Service (or it ended with the call open)
    noAnswer,   // no answer within the time-out: the Secret Service may store it yet
};

struct SecretLookup {
    SecretLookupStatus status = SecretLookupStatus::notFound;
    std::string secret;  // the item's bytes when found
};

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // Whether an item exists, locked or not. Never asks the user.
    virtual SecretLookupStatus find(const std::string& service, const std::string& account) = 0;
    // The item's secret. A locked item is unlocked only when allowUserPrompt, which
    // may ask the user; a declined or failed unlock leaves it locked.
    virtual SecretLookup read(const std::string& service, const std::string& account, bool allowUserPrompt) = 0;
    // Creates the item, or replaces the secret of the one there.
    virtual SecretWriteStatus write(const std::string& service, const std::string& account, std::string_view secret) = 0;
    // Removes every item of that service and account; false when some could not be removed.
    virtual bool remove(const std::string& service, const std::string& account) = 0;
};

// Items in memory, with switches for the Secret Service's states.
class MemorySecretStore : public SecretStore {
public:
    struct Item {
        std::string secret;
        bool locked = false;
    };
    struct Calls {
        int find = 0, read = 0, write = 0, remove = 0;
        int total() const { return find + read + write + remove; }
    };

    SecretLookupStatus find(const std::string& service, const std::string& account) override;
    SecretLookup read(const std::string& service, const std::string& account, bool allowUserPrompt) override;
    SecretWriteStatus write(const std::string& service, const std::string& account, std::string_view secret) override;
    bool remove(const std::string& service, const std::string& account) override;

    void put(const std::string& service, const std::string& account, std::string secret, bool locked = false);
    std::optional<Item> item(const std::string& service, const std::string& account) const;
    // No Secret Service: every operation answers unavailable or false, and the calls
    // waiting at an open prompt end so.
    void setAvailable(bool available);
    // Whether a prompt, when allowed, unlocks a locked item (the user accepts).
    void setUserAcceptsUnlock(bool accepts);
    // A prompt (an unlock when allowed, or a write into a locked item) stays open, nobody
    // answering it, until this is set back to false; the user's answer is then
    // setUserAcceptsUnlock's.
    void setPromptNeverAnswered(bool neverAnswered);
    // How many reads are waiting in an open prompt now.
    int openPrompts() const;
    // Writes fail while the service otherwise answers (a collection that stays locked).
    void setRefusesWrites(bool refuses);
    // A daemon that is stopped: every call answers noAnswer after a short wait, as its
    // time-out, and a write asked meanwhile is carried out once it answers again.
    void setSilent(bool silent);
    // How many calls have answered noAnswer so far.
    int unanswered() const;
    Calls calls() const;

private:
    void waitAtPrompt(std::unique_lock<std::mutex>& lock);
    // While silent: waits a moment, then true when still silent (the call's time-out).
    bool timesOut(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    std::condition_variable promptAnswered_;
    std::map<std::pair<std::string, std::string>, Item> items_;
    bool available_ = true;
    bool userAcceptsUnlock_ = true;
    bool refusesWrites_ = false;
    bool promptNeverAnswered_ = false;
    bool silent_ = false;
    std::condition_variable silenceEnded_;
    struct Write {
        std::string service, account, secret;
    };
    std::vector<Write> writesHeld_;
    int unanswered_ = 0;
    int openPrompts_ = 0;
    Calls calls_;
};

}  // namespace relayden
