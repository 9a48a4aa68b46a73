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
    }
}

}  // namespace relayden
