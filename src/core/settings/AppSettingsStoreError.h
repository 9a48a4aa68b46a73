#pragma once
// The ways resolving the saved API key can fail: the application asks the user
// to unlock the keyring on the first and for a key on the second, and waits for
// the keyring to start on the third (a key may well be saved in it).

#include <exception>
#include <string>

namespace relayden {

class AppSettingsStoreError : public std::exception {
public:
    enum class Case { keychainPermissionRequired, missingRelaydenKey, secretServiceUnavailable };

    static AppSettingsStoreError keychainPermissionRequired() { return AppSettingsStoreError(Case::keychainPermissionRequired); }
    static AppSettingsStoreError missingRelaydenKey() { return AppSettingsStoreError(Case::missingRelaydenKey); }
    static AppSettingsStoreError secretServiceUnavailable() { return AppSettingsStoreError(Case::secretServiceUnavailable); }

    Case errorCase() const { return case_; }
    // "The keyring must be unlocked before Relayden can read the saved API key.",
    // "Enter a Cursor API key to start the local API." or
    // "The keyring is not running yet; Relayden reads the saved API key once it starts."
    const std::string& errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const AppSettingsStoreError& other) const { return case_ == other.case_; }

private:
    explicit AppSettingsStoreError(Case c);
    Case case_;
    std::string description_;
};

}  // namespace relayden
