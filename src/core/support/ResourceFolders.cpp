/*
 * Builds the ordered list of folders in which resource files are looked up, and finds the first
 * folder that holds a given file. searchRoots puts the executable's folder and its
 * ../share/relayden before each XDG data folder with relayden appended, then standardizes them and
 * drops repeats, keeping the order in which they were first seen. find probes each root in that
 * order with file system calls that report errors rather than throw. runsFromBuildTree and
 * sourceTree compare the executable's location against the build and source folders fixed at build
 * time.
 */
#include "support/ResourceFolders.h"

#include <algorithm>

#include "support/XDGFolders.h"

namespace fs = std::filesystem;

namespace relayden::ResourceFolders {

fs::path standardized(const fs::path& folder) {
    fs::path normal = folder.lexically_normal();
    // lexically_normal keeps a trailing separator as an empty file name, so "/opt/app/" becomes
    // "/opt/app"; the root "/" is left as it is.
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) {
        normal = normal.parent_path();
    }
    return normal;
}

fs::path executableDirectory() {
    std::error_code ec;
    fs::path executable = fs::read_symlink("/proc/self/exe", ec);
    // When /proc/self/exe cannot be read the result is empty, and searchRoots then leaves out the
    // two folders based on the executable.
    return ec ? fs::path() : executable.parent_path();
}

std::vector<fs::path> searchRoots(const fs::path& executableDirectory, const Environment& environment) {
    std::vector<fs::path> candidates;
    if (!executableDirectory.empty()) {
        candidates.push_back(executableDirectory);
        candidates.push_back(executableDirectory / ".." / "share" / folderName);
    }
    for (const auto& data : XDGFolders::dataDirectories(environment)) candidates.push_back(data / folderName);

    std::vector<fs::path> roots;
    for (const auto& candidate : candidates) {
        fs::path folder = standardized(candidate);
        // For example, an executable in /usr/bin gives /usr/bin/../share/relayden, standardized to
        // /usr/share/relayden; when the XDG data folders include /usr/share, that later entry is
        // then dropped as a repeat.
        if (std::find(roots.begin(), roots.end(), folder) == roots.end()) roots.push_back(std::move(folder));
    }
    return roots;
}

std::vector<fs::path> defaultSearchRoots() { return searchRoots(executableDirectory(), Environment::process()); }

std::optional<fs::path> find(std::string_view fileName, const std::vector<fs::path>& roots) {
    if (fileName.empty()) return std::nullopt;
    for (const auto& root : roots) {
        fs::path candidate = root / fs::path(std::string(fileName));
        std::error_code ec;
        // status follows links, so a link to a file counts, and a broken link sets ec and is
        // skipped.
        fs::file_status status = fs::status(candidate, ec);
        if (!ec && fs::exists(status) && !fs::is_directory(status)) return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> find(std::string_view fileName) { return find(fileName, defaultSearchRoots()); }

bool runsFromBuildTree(const fs::path& executableDirectory) {
    std::error_code ec;
    for (fs::path dir = executableDirectory; !dir.empty(); dir = dir.parent_path()) {
        // The nearest one is the tree's; another tree's, or a prefix staged in some tree, is not ours.
        if (fs::is_regular_file(dir / "CMakeCache.txt", ec)) return fs::equivalent(dir, RELAYDEN_BUILD_DIR, ec);
        // The parent of the root is the root itself, so without this check the loop would never
        // end.
        if (dir == dir.root_path()) break;
    }
    return false;
}

std::optional<fs::path> sourceTree(const fs::path& executableDirectory) {
    if (!runsFromBuildTree(executableDirectory)) return std::nullopt;
    return fs::path(RELAYDEN_SOURCE_DIR);
}

}  // namespace relayden::ResourceFolders
