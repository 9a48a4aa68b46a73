#pragma once
// Where the application's resource files (transport defaults, bridge script,
// icons) are looked up. One list of folders, searched in order:
//   1. the folder of the running executable;
//   2. ../share/relayden beside it (an installed prefix: bin/relayden ->
//      share/relayden);
//   3. relayden/ under each XDG data directory ($XDG_DATA_DIRS, default
//      /usr/local/share:/usr/share).
// Folders are compared without dot segments and searched once each. Nothing is
// cached: every lookup asks the file system anew. No Qt here, so the core and the
// application share the same rules.
//
//   auto path = ResourceFolders::find("RelaydenTransportDefaults.json");   // default folders
//   auto icon = ResourceFolders::find("Relayden.png", ResourceFolders::searchRoots(dir, env));

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "support/Environment.h"

namespace relayden::ResourceFolders {

// The name of our folder under share/ and the XDG data directories.
inline constexpr const char* folderName = "relayden";

// A folder without dot segments or a trailing separator, so one folder is spelled one way.
std::filesystem::path standardized(const std::filesystem::path& folder);

// The folder of the running executable (from /proc/self/exe); empty when unknown.
std::filesystem::path executableDirectory();

// The search folders for an executable in executableDirectory (empty: left out)
// and the XDG data directories of the environment.
std::vector<std::filesystem::path> searchRoots(const std::filesystem::path& executableDirectory,
                                               const Environment& environment);

// The search folders of this process (its executable, the process environment).
std::vector<std::filesystem::path> defaultSearchRoots();

// The first folder + fileName that exists and is not a folder (a link to a file
// counts); nullopt when none does. Never throws.
std::optional<std::filesystem::path> find(std::string_view fileName, const std::vector<std::filesystem::path>& roots);
std::optional<std::filesystem::path> find(std::string_view fileName);

// True when the nearest CMakeCache.txt in the executable's folder or a folder above
// it is that of the build tree this program was built in: the program runs from its
// build tree, where resources may also come from the source tree (sourceTree). An
// installed program never does, wherever it was staged.
bool runsFromBuildTree(const std::filesystem::path& executableDirectory);

// The source tree this program was built from, for a program that runs from its
// build tree; nullopt otherwise.
std::optional<std::filesystem::path> sourceTree(const std::filesystem::path& executableDirectory);

}  // namespace relayden::ResourceFolders
