/*
 * Finds the user's home, config and data folders from a given Environment rather than the live
 * process environment. The home folder comes from HOME when it is absolute, else from the password
 * database entry of the effective user, and configHome builds on it unless XDG_CONFIG_HOME is
 * absolute after trimming. The folder lists take the colon-separated absolute entries of their
 * variable in order and fall back to fixed system folders.
 */
#include "support/XDGFolders.h"

#include <pwd.h>
#include <unistd.h>

#include "support/Text.h"

namespace fs = std::filesystem;

namespace relayden::XDGFolders {

namespace {

bool isAbsolute(std::optional<std::string_view> value) { return value && !value->empty() && value->front() == '/'; }

fs::path passwordDatabaseHome() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when no limit is set, and 16384 bytes are used then.
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    // A lookup error, a missing entry, or a null or relative home field all give an empty path.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir) return {};
    if (found->pw_dir[0] != '/') return {};
    return fs::path(found->pw_dir);
}

}  // namespace

fs::path homeDirectory(const Environment& environment) {
    auto home = environment.get("HOME");
    if (isAbsolute(home)) return fs::path(std::string(*home));
    return passwordDatabaseHome();
}

fs::path configHome(const Environment& environment, const fs::path& home) {
    if (auto configured = environment.get("XDG_CONFIG_HOME")) {
        std::string_view value = text::trim(*configured);
        if (isAbsolute(value)) return fs::path(std::string(value));
    }
    return home.empty() ? fs::path() : home / ".config";
}

fs::path configHome(const Environment& environment) { return configHome(environment, homeDirectory(environment)); }

namespace {

std::vector<fs::path> absoluteFolders(const Environment& environment, std::string_view variable,
                                      std::vector<fs::path> fallback) {
    std::vector<fs::path> folders;
    if (auto configured = environment.get(variable)) {
        for (auto entry : text::split(*configured, ':')) {
            if (isAbsolute(entry)) folders.emplace_back(std::string(entry));
        }
    }
    // A variable holding only relative or empty entries behaves as if it were unset.
    return folders.empty() ? fallback : folders;
}

}  // namespace

std::vector<fs::path> dataDirectories(const Environment& environment) {
    return absoluteFolders(environment, "XDG_DATA_DIRS", {"/usr/local/share", "/usr/share"});
}

std::vector<fs::path> configDirectories(const Environment& environment) {
    return absoluteFolders(environment, "XDG_CONFIG_DIRS", {"/etc/xdg"});
}

}  // namespace relayden::XDGFolders
