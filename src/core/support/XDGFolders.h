#pragma once
// The user's folders as the XDG base-directory rules place them, read from an
// Environment value rather than the live process environment.

#include <filesystem>
#include <vector>

#include "support/Environment.h"

namespace relayden::XDGFolders {

// HOME when it is an absolute path, else the home folder of the password
// database; empty when neither is known.
std::filesystem::path homeDirectory(const Environment& environment);

// XDG_CONFIG_HOME, trimmed of whitespace and newlines (a value pasted with a
// space around it still counts), when it is then an absolute path (a relative
// one is ignored), else ".config" in the home folder; empty when no home folder
// is known.
std::filesystem::path configHome(const Environment& environment);
// The same rule with the home folder given.
std::filesystem::path configHome(const Environment& environment, const std::filesystem::path& home);

// The absolute entries of XDG_DATA_DIRS in order; /usr/local/share and
// /usr/share when it is unset or names no absolute folder.
std::vector<std::filesystem::path> dataDirectories(const Environment& environment);

// The absolute entries of XDG_CONFIG_DIRS in order; /etc/xdg when it is unset or
// names no absolute folder.
std::vector<std::filesystem::path> configDirectories(const Environment& environment);

}  // namespace relayden::XDGFolders
