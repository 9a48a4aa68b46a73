#pragma once
// Launch at login as an XDG autostart entry: <config home>/autostart/<application id>.desktop.
// The user's entry overrides a system-wide one of the same name, so turning it off
// where the system provides one writes an entry with Hidden=true.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/Environment.h"

namespace relayden {

struct LoginItemLocations {
    // The user's autostart folder: $XDG_CONFIG_HOME/autostart (when absolute), else ~/.config/autostart.
    std::filesystem::path userDirectory;
    // The system-wide autostart folders, most important first: $XDG_CONFIG_DIRS (absolute entries
    // only), else /etc/xdg; each with /autostart.
    std::vector<std::filesystem::path> systemDirectories;

    static LoginItemLocations forEnvironment(const Environment& environment);
};

class LoginItem {
public:
    // The entry launches `executable` with no arguments.
    LoginItem(std::string applicationID, std::string displayName, std::filesystem::path executable,
              LoginItemLocations locations);

    // The entry that decides: the user's, else the first system-wide one; enabled
    // when one exists and it does not say Hidden=true.
    bool isEnabled() const;
    // Writes (atomically) or removes the user's entry. Throws std::system_error
    // whose text names the file and the system's reason.
    void setEnabled(bool enabled);

    std::filesystem::path userEntryPath() const;
    // The text of an enabling entry.
    std::string entryText() const;

    // One Exec argument quoted as desktop files require, then escaped
    // as a string value ("%" doubled, backslashes and control characters escaped).
    static std::string execArgument(std::string_view argument);
    // Whether the [Desktop Entry] group of an entry's text says Hidden=true.
    static bool isHidden(std::string_view entryText);

private:
    std::string fileName() const { return applicationID_ + ".desktop"; }
    bool systemEntryExists() const;

    std::string applicationID_;
    std::string displayName_;
    std::filesystem::path executable_;
    LoginItemLocations locations_;
};

}  // namespace relayden
