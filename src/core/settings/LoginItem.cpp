/*
 * Turns launch at login on and off through a per-user desktop entry in the autostart folder, which
 * can shadow entries of the same file name in the system autostart folders. isEnabled() lets the
 * user entry decide first, then the first readable system entry. setEnabled() writes the user
 * entry, or deletes it when no system entry exists. entryText() builds the entry's name and Exec
 * line with the desktop-entry quoting and string escapes.
 */
#include "settings/LoginItem.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "support/AtomicFile.h"
#include "support/Text.h"
#include "support/XDGFolders.h"

namespace relayden {

namespace {

bool needsQuoting(char c) {
    // Any one of these characters forces the whole Exec argument into double quotes.
    static constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#`()";
    return reserved.find(c) != std::string_view::npos;
}

// The string-value escapes, applied by readers before the Exec quoting rules.
std::string escapeStringValue(std::string_view value) {
    std::string out;
    for (char c : value) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

LoginItemLocations LoginItemLocations::forEnvironment(const Environment& environment) {
    LoginItemLocations locations;
    // The user folder is the config home plus "autostart". The system folders follow
    // configDirectories() in order, because isEnabled() stops at the first entry it can read.
    locations.userDirectory = XDGFolders::configHome(environment) / "autostart";
    for (const auto& folder : XDGFolders::configDirectories(environment)) {
        locations.systemDirectories.push_back(folder / "autostart");
    }
    return locations;
}

LoginItem::LoginItem(std::string applicationID, std::string displayName, std::filesystem::path executable,
                     LoginItemLocations locations)
    : applicationID_(std::move(applicationID)),
      displayName_(std::move(displayName)),
      executable_(std::move(executable)),
      locations_(std::move(locations)) {}

std::filesystem::path LoginItem::userEntryPath() const { return locations_.userDirectory / fileName(); }

bool LoginItem::systemEntryExists() const {
    for (const auto& directory : locations_.systemDirectories) {
        std::error_code ec;
        if (std::filesystem::exists(directory / fileName(), ec)) return true;
    }
    return false;
}

bool LoginItem::isEnabled() const {
    // A readable user entry decides alone, even when a system entry exists.
    if (auto text = AtomicFile::readRegularFile(userEntryPath())) return !isHidden(*text);
    for (const auto& directory : locations_.systemDirectories) {
        if (auto text = AtomicFile::readRegularFile(directory / fileName())) return !isHidden(*text);
    }
    return false;
}

void LoginItem::setEnabled(bool enabled) {
    // Disabling while a system entry exists writes a user copy with Hidden=true to shadow it.
    // Deleting the user file would let the system entry start the program again.
    if (enabled || systemEntryExists()) {
        std::error_code ec;
        std::filesystem::create_directories(locations_.userDirectory, ec);
        if (ec) throw std::system_error(ec, locations_.userDirectory.string());
        AtomicFile::replace(userEntryPath(), enabled ? entryText() : entryText() + "Hidden=true\n", 0644);
    } else if (::unlink(userEntryPath().c_str()) != 0 && errno != ENOENT) {
        throw std::system_error(errno, std::generic_category(), userEntryPath().string());
    }
}

std::string LoginItem::entryText() const {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" + escapeStringValue(displayName_) + "\n"
           "Exec=" + execArgument(executable_.string()) + "\n"
           "Terminal=false\n";
}

std::string LoginItem::execArgument(std::string_view argument) {
    bool quote = false;
    for (char c : argument) quote = quote || needsQuoting(c);
    std::string quoted;
    if (quote) quoted += '"';
    for (char c : argument) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    if (quote) quoted += '"';
    // The string escape comes last because readers undo it first. For example, /a b\c becomes "/a
    // b\\c" with quotes, and then "/a b\\\\c".
    return escapeStringValue(quoted);
}

bool LoginItem::isHidden(std::string_view entryText) {
    bool inMainGroup = false;
    bool hidden = false;
    for (auto line : text::components(entryText, "\n")) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Only keys under [Desktop Entry] count, and any other group header ends that group.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) continue;
        auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        auto key = line.substr(0, equals);
        while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
        if (key != "Hidden") continue;
        auto value = line.substr(equals + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
        // Trimmed of spaces, only "true" hides the entry, and the last Hidden line wins.
        hidden = value == "true";
    }
    return hidden;
}

}  // namespace relayden
