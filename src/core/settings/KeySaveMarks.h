#pragma once
// The marks beside the settings file that tell the next launch what the keyring is known
// to hold, and whether the key typed last reached it. Every key save and every read of
// the keyring that gets an answer goes through the one rule here:
//   - key-stored: the keyring holds a key (a save stored one, a read found one);
//   - no-key-stored: it holds none (a save removed the key, a read found none, or the
//     settings were first saved with no key known stored);
//   - key-save-pending: the key typed last has not been seen stored. It is set when the
//     key's save is asked and names that key by a fingerprint; only a save that stores
//     that key takes it down, or the user acting on what the next launch tells, or a
//     launch that finds that key in the keyring. A save that did not store its key proves
//     only that: the other marks stay as they were and the pending mark stays, so the next
//     launch does not take an older key in the keyring for the one typed last.
// One small lock guards them and the earlier run's mark as the launch read it, so a save
// asked on the main thread, one ending on the keyring's lane and the settling of that mark
// never interleave.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "settings/SettingsBytesStore.h"

namespace relayden {

// Which key a save was for, without the key: a salted HMAC-SHA-256 cut to 32 bits. The
// salt is fresh for each mark, so two marks of one key differ; the 32 bits tell a key
// apart from an older one, and are far too few to confirm a guess of an API key offline.
class KeyFingerprint {
public:
    static KeyFingerprint of(std::string_view key);
    // nullopt for text that is no fingerprint (an empty mark of earlier versions).
    static std::optional<KeyFingerprint> parse(std::string_view text);
    std::string text() const { return salt_ + " " + digest_; }
    bool matches(std::string_view key) const;
    bool operator==(const KeyFingerprint&) const = default;

private:
    KeyFingerprint(std::string salt, std::string digest) : salt_(std::move(salt)), digest_(std::move(digest)) {}
    std::string salt_;
    std::string digest_;
};

class KeySaveMarks {
public:
    enum class SaveEnd {
        stored,     // the keyring holds the key (it said so, or a read back found it)
        notStored,  // refused, no keyring, or it ended: the key is not there
        removed,    // no key was given, and the keyring's item is gone
    };
    // What an earlier run left pending: its key typed last was not seen stored.
    struct Unstored {
        // None for a mark of earlier versions, which named no key.
        std::optional<KeyFingerprint> key;
    };

    explicit KeySaveMarks(std::shared_ptr<SettingsBytesStore> folder) : folder_(std::move(folder)) {}

    // A key may be in the keyring, worth waiting for at launch: one is known stored, or,
    // where neither that nor the contrary is known (settings of earlier versions), settings
    // were saved before.
    bool keyMayBeSaved(bool settingsSaved);
    // The pending mark an earlier run left; none once this run asked a save of its own.
    // The mark read is the one settleKeyOfLastRun() takes down.
    std::optional<Unstored> unstoredKeyOfLastRun();
    // A key save asked, ahead of its start: the pending mark names the key from now on.
    void saveAsked(std::string_view key);
    // A key save begins: one asked before is marked already, one not asked is marked now.
    void saveStarts(std::string_view key);
    // The one rule for a save's end.
    void saveEnded(std::string_view key, SaveEnd end);
    // The keyring answered a read: it holds a key, or none.
    void keyFound(bool found);
    // Settings saved for the first time are no sign of a saved key unless one is known stored.
    void settingsFirstSaved(bool keyKnownStored);
    // The user acted on what the launch told, or the launch found that key: the earlier
    // run's mark goes, unless a save of this run has named another key since.
    void settleKeyOfLastRun();

private:
    using Mark = SettingsBytesStore::Mark;
    void markKey(std::string_view key);
    void setKnown(bool stored);

    std::shared_ptr<SettingsBytesStore> folder_;
    std::mutex lock_;
    // Saves asked whose start has not come yet.
    int asked_ = 0;
    bool markedThisRun_ = false;
    // The earlier run's mark as last read, until settled.
    std::optional<std::string> lastRunMark_;
};

}  // namespace relayden
