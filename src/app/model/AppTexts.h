#pragma once
// Every text the application shows the user, in one place. The platform's key
// store is called "the system keyring" wherever the texts name it.

#include <string>

#include "model/RelaydenSettings.h"

namespace relayden::AppTexts {

inline constexpr const char* keyStoreName = "system keyring";

// The application's identifier: the desktop entry's and the autostart entry's name.
inline constexpr const char* applicationID = RelaydenBrand::applicationID;

// Status line.
inline constexpr const char* stopped = "Stopped";
inline constexpr const char* enterKeyToStart = "Enter a Cursor API key to start the local API";
inline constexpr const char* readyToStart = "Ready to start local API";
inline constexpr const char* couldNotStart = "Could not start";
inline std::string listeningOn(const std::string& baseURL) { return "Listening on " + baseURL; }
inline std::string listeningWithLockedKey(const std::string& baseURL) {
    return "Listening on " + baseURL + "; unlock the saved key for one-click agents";
}
inline std::string clickStartToUnlock() {
    return std::string("Click Start to allow ") + RelaydenBrand::displayName + " to read the saved key from the " +
           keyStoreName;
}
inline std::string waitingForKeyStore() {
    return std::string("Waiting for the ") + keyStoreName + "; the saved key is read as soon as it answers";
}
inline std::string listeningWaitingForKeyStore(const std::string& baseURL) {
    return "Listening on " + baseURL + "; waiting for the " + keyStoreName + " to start";
}
inline std::string keyStoreNeverAnswered() {
    return std::string("The ") + keyStoreName +
           " did not answer, so the saved key could not be read; enter a Cursor API key to start the local API";
}
inline std::string portMoved(int preferredPort, const std::string& baseURL) {
    return "Port " + std::to_string(preferredPort) + " was busy; listening on " + baseURL;
}

// Errors and check results.
inline std::string keyKeptInMemoryOnly() {
    return std::string("The ") + keyStoreName + " could not store the key; it is kept for this run only.";
}
// The key typed last time was not stored (its save failed, or had not ended when the run
// did), and the keyring holds an older key, or none that could be read.
inline std::string keyOfLastRunNotStored() {
    return std::string("The key typed last time was not stored in the ") + keyStoreName +
           "; enter it again to keep it.";
}
inline std::string keyOfLastRunNotStoredOlderKeyHeld() {
    return keyOfLastRunNotStored() + " The key saved before it stays locked until you unlock it.";
}
// The tray's status row while that is not acted on.
inline constexpr const char* keyOfLastRunNotStoredInTray =
    "The key typed last time was not stored; choose Show Full App to enter it again";
inline constexpr const char* couldNotSaveSettings = "Could not save the settings: ";
inline std::string unreadableSettingsKept(const std::string& copy) {
    return "The settings file could not be read, so it was saved anew; the old file is kept at " + copy + ".";
}
inline constexpr const char* couldNotUpdateLaunchAtLogin = "Could not update launch at login: ";
inline constexpr const char* enterKeyBeforeInstalling = "Enter a Cursor API key before installing agent configs.";
inline constexpr const char* enterKeyBeforeChecking = "Enter a Cursor API key before checking Composer.";
inline constexpr const char* checkSucceeded = "Composer routing responded.";
inline std::string allowKeyStoreAccess() {
    return std::string("Allow ") + keyStoreName + " access, then run the check again.";
}

// The key button's description, for its tooltip and screen readers.
inline constexpr const char* keyChecking = "Checking the key";
inline std::string keyVerified(const std::string& checkText) { return "Verified: " + checkText; }
inline constexpr const char* keyNotChecked = "Not checked yet";
inline std::string keyLockedInKeyStore() { return std::string("Locked in the ") + keyStoreName; }
inline std::string keyBeingStored() { return std::string("Waiting for the ") + keyStoreName + " to store the key"; }

// Key panels and dialog.
inline constexpr const char* keyPlaceholder = "key_...";
inline constexpr const char* addKeyTitle = "Add your Cursor API key";
inline std::string addKeyExplanation() {
    return std::string("The local API starts after the key is saved. The key is stored in the ") + keyStoreName +
           " and is only read by " + RelaydenBrand::displayName + ".";
}
inline constexpr const char* unlockTitle = "Unlock the saved API key";
inline std::string waitingForKeyStoreTitle() { return std::string("Waiting for the ") + keyStoreName; }
inline std::string unlockExplanation() {
    return std::string("The ") + keyStoreName + " needs to be unlocked before the local API can read the key from it.";
}
inline constexpr const char* enterKeyPrompt = "Enter a Cursor API key to start the local API.";
inline constexpr const char* replaceKeyPrompt = "Enter a new Cursor API key to replace the saved key.";
inline std::string keyStorageNote() {
    return std::string("Saved locally in the ") + keyStoreName + " and used only by " + RelaydenBrand::displayName + ".";
}

// Updates.
inline constexpr const char* checkForUpdates = "Check for Updates...";
inline constexpr const char* checkForUpdatesUnconfigured = "Check for Updates (no update feed configured)";
inline constexpr const char* updateFeedNotConfigured = "No update feed is configured for this build.";
inline constexpr const char* couldNotCheckForUpdates = "Could not check for updates: ";
inline constexpr const char* updateFeedUnreadable = "the update feed could not be read.";
inline std::string newerVersionAvailable(const std::string& version) {
    return std::string(RelaydenBrand::displayName) + " " + version + " is available.";
}
inline std::string upToDate(const std::string& version) {
    return std::string(RelaydenBrand::displayName) + " " + version + " is the newest version.";
}

// A launch where no display opens; `tried` names the variables it went by ("DISPLAY=:1").
inline std::string noDisplay(const std::string& tried) {
    return "relayden: no display could be opened (" + tried + "); relayden-server runs the local server alone.";
}

}  // namespace relayden::AppTexts
