#pragma once
// Every text the application shows the user, in one place. The platform's key
// store is called "the system keyring" wherever the texts name it.

#include <string>

#include "model/RelaydenSettings.h"

namespace relayden::AppTexts {

inline constexpr const char* keyStoreName = "system keyring";

// The application's identifier: the desktop entry's and the autostart entry's name.
inline constexpr const char* applicationID = "dev.relayden.Relayden";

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
inline std::string portMoved(int preferredPort, const std::string& baseURL) {
    return "Port " + std::to_string(preferredPort) + " was busy; listening on " + baseURL;
}

// Errors and check results.
inline constexpr const char* couldNotUpdateLaunchAtLogin = "Could not update launch at login: ";
inline constexpr const char* enterKeyBeforeInstalling = "Enter a Cursor API key before installing agent configs.";
inline constexpr const char* enterKeyBeforeChecking = "Enter a Cursor API key before checking Composer.";
inline constexpr const char* checkSucceeded = "Composer routing responded.";
inline std::string allowKeyStoreAccess() {
    return std::string("Allow ") + keyStoreName + " access, then run the check again.";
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

}  // namespace relayden::AppTexts
