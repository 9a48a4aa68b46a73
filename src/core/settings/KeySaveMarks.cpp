/*
 * Records, through the settings store's marks, what the keyring is known to hold and whether the
 * key typed last is still unsaved, without ever writing the key itself. KeyFingerprint pairs a
 * fresh random salt with the first eight hex digits of an HMAC of the key, stored as "salt
 * digest". Every public method of KeySaveMarks takes lock_, and markKey and setKnown run only
 * inside them. settleKeyOfLastRun() clears only the mark that unstoredKeyOfLastRun() read.
 */
#include "settings/KeySaveMarks.h"

#include "support/Digest.h"
#include "support/Ids.h"

namespace relayden {

namespace {

constexpr std::size_t saltBytes = 16;
constexpr std::size_t digestHexDigits = 8;

std::string fingerprintDigest(std::string_view salt, std::string_view key) {
    return digest::hmacSHA256Hex(salt, key).substr(0, digestHexDigits);
}

bool isLowerHex(std::string_view text, std::size_t length) {
    if (text.size() != length) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

KeyFingerprint KeyFingerprint::of(std::string_view key) {
    std::string salt = ids::randomHex(saltBytes);
    std::string digest = fingerprintDigest(salt, key);
    return KeyFingerprint(std::move(salt), std::move(digest));
}

std::optional<KeyFingerprint> KeyFingerprint::parse(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    auto space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::string_view salt = text.substr(0, space);
    std::string_view digest = text.substr(space + 1);
    // The salt must be 16 × 2 = 32 lowercase hex characters and the digest 8. An empty mark has no
    // space, so it already failed at the find above.
    if (!isLowerHex(salt, saltBytes * 2) || !isLowerHex(digest, digestHexDigits)) return std::nullopt;
    return KeyFingerprint(std::string(salt), std::string(digest));
}

bool KeyFingerprint::matches(std::string_view key) const { return fingerprintDigest(salt_, key) == digest_; }

bool KeySaveMarks::keyMayBeSaved(bool settingsSaved) {
    std::lock_guard lock(lock_);
    // With neither mark set, settingsSaved decides; a noKeyStored mark overrides it, and a
    // keyStored mark overrides both.
    return folder_->hasMark(Mark::keyStored) || (settingsSaved && !folder_->hasMark(Mark::noKeyStored));
}

std::optional<KeySaveMarks::Unstored> KeySaveMarks::unstoredKeyOfLastRun() {
    std::lock_guard lock(lock_);
    // Once this run has marked a key, the earlier run's mark is no longer visible and lastRunMark_
    // is cleared, so a later settle does nothing.
    lastRunMark_ = markedThisRun_ ? std::nullopt : folder_->readMark(Mark::keySavePending);
    if (!lastRunMark_) return std::nullopt;
    return Unstored{KeyFingerprint::parse(*lastRunMark_)};
}

void KeySaveMarks::markKey(std::string_view key) {
    folder_->writeMark(Mark::keySavePending, KeyFingerprint::of(key).text() + "\n");
    markedThisRun_ = true;
}

void KeySaveMarks::saveAsked(std::string_view key) {
    std::lock_guard lock(lock_);
    ++asked_;
    markKey(key);
}

void KeySaveMarks::saveStarts(std::string_view key) {
    std::lock_guard lock(lock_);
    // Starts are paired with asks: after two saveAsked calls, two saveStarts only count down, and
    // a third start marks its own key.
    if (asked_ > 0) {
        --asked_;
    } else {
        markKey(key);
    }
}

void KeySaveMarks::saveEnded(std::string_view key, SaveEnd end) {
    std::lock_guard lock(lock_);
    switch (end) {
        case SaveEnd::stored: {
            setKnown(true);
            // Unless a later key was asked meanwhile: the mark names that one now.
            std::optional<std::string> text = folder_->readMark(Mark::keySavePending);
            std::optional<KeyFingerprint> named = text ? KeyFingerprint::parse(*text) : std::nullopt;
            // A mark that fails to parse, or that names another key, stays.
            if (named && named->matches(key)) folder_->writeMark(Mark::keySavePending, std::nullopt);
            break;
        }
        case SaveEnd::notStored: break;
        case SaveEnd::removed: setKnown(false); break;
    }
}

void KeySaveMarks::keyFound(bool found) {
    std::lock_guard lock(lock_);
    setKnown(found);
}

void KeySaveMarks::setKnown(bool stored) {
    folder_->setMark(Mark::keyStored, stored);
    folder_->setMark(Mark::noKeyStored, !stored);
}

void KeySaveMarks::settingsFirstSaved(bool keyKnownStored) {
    std::lock_guard lock(lock_);
    // A key typed meanwhile marks itself once the keyring takes it.
    if (!keyKnownStored && !folder_->hasMark(Mark::keyStored)) folder_->setMark(Mark::noKeyStored, true);
}

void KeySaveMarks::settleKeyOfLastRun() {
    std::lock_guard lock(lock_);
    // A save of this run writes a new salt, so its mark differs from the text read here and is
    // kept.
    if (lastRunMark_ && folder_->readMark(Mark::keySavePending) == lastRunMark_) {
        folder_->writeMark(Mark::keySavePending, std::nullopt);
    }
    lastRunMark_.reset();
}

}  // namespace relayden
