/*
 * Builds each case's message once, in the constructor, so what() and errorDescription() only
 * return the stored text. The keyring-locked and keyring-not-running texts splice in the brand's
 * display name, and the missing-key text is fixed.
 */
#include "settings/AppSettingsStoreError.h"

#include "model/RelaydenSettings.h"

namespace relayden {

AppSettingsStoreError::AppSettingsStoreError(Case c) : case_(c) {
    switch (case_) {
        case Case::keychainPermissionRequired:
            description_ = std::string("The keyring must be unlocked before ") + RelaydenBrand::displayName +
                           " can read the saved API key.";
            break;
        case Case::missingRelaydenKey: description_ = "Enter a Cursor API key to start the local API."; break;
        case Case::secretServiceUnavailable:
            description_ = std::string("The keyring is not running yet; ") + RelaydenBrand::displayName +
                           " reads the saved API key once it starts.";
            break;
    }
}

}  // namespace relayden
