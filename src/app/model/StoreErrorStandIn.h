/*
 * An exception the settings store can throw in one of two cases: permission is needed before the
 * saved key can be read, or no key was entered. Callers tell the cases apart with errorCase(), and
 * what() gives the message to show.
 */
#pragma once
// Stand-in for the settings store's error until the store lands.

#include <exception>
#include <string>

namespace relayden {
namespace pending {

class AppSettingsStoreError : public std::exception {
public:
    enum class Case { keychainPermissionRequired, missingRelaydenKey };
    static AppSettingsStoreError keychainPermissionRequired() { return AppSettingsStoreError(Case::keychainPermissionRequired); }
    static AppSettingsStoreError missingRelaydenKey() { return AppSettingsStoreError(Case::missingRelaydenKey); }
    Case errorCase() const { return case_; }
    const char* what() const noexcept override {
        // Any case other than missingRelaydenKey gets the permission message.
        return case_ == Case::missingRelaydenKey ? "Enter a Cursor API key to start the local API."
                                                 : "Permission is needed before Relayden can read the saved API key.";
    }

private:
    // Private, so an error is only made through the two named factories.
    explicit AppSettingsStoreError(Case c) : case_(c) {}
    Case case_;
};

}  // namespace pending
using pending::AppSettingsStoreError;
}  // namespace relayden
