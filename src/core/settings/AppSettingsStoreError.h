#pragma once
// The two ways resolving the saved API key can fail: the application asks the
// user for a key on the first, and to unlock the keyring on the second.

#include <exception>
#include <string>

namespace relayden {

class AppSettingsStoreError : public std::exception {
public:
    enum class Case { keychainPermissionRequired, missingRelaydenKey };

    static AppSettingsStoreError keychainPermissionRequired() { return AppSettingsStoreError(Case::keychainPermissionRequired); }
    static AppSettingsStoreError missingRelaydenKey() { return AppSettingsStoreError(Case::missingRelaydenKey); }

    Case errorCase() const { return case_; }
    // "The keyring must be unlocked before Relayden can read the saved API key." or
    // "Enter a Cursor API key to start the local API."
    const std::string& errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const AppSettingsStoreError& other) const { return case_ == other.case_; }

private:
    explicit AppSettingsStoreError(Case c);
    Case case_;
    std::string description_;
};

}  // namespace relayden
