#include "settings/LoginItem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include "support/Text.h"

namespace relayden {

namespace {

std::system_error fileError(int error, const std::filesystem::path& path) {
    return std::system_error(error, std::generic_category(), path.string());
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A temporary file beside the target, renamed over it once its bytes are on disk.
void writeAtomically(const std::filesystem::path& path, const std::string& bytes) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) throw std::system_error(ec, path.parent_path().string());
    std::string temporary = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) throw fileError(errno, path);
    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw fileError(error, path);
    };
    if (::fchmod(fd, 0644) != 0) fail(errno);
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(errno);
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) fail(errno);
    if (::close(fd) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        throw fileError(error, path);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        throw fileError(error, path);
    }
}

bool needsQuoting(char c) {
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

LoginItemLocations LoginItemLocations::forEnvironment(const std::map<std::string, std::string>& environment,
                                                      const std::filesystem::path& homeDirectory) {
    auto variable = [&](const char* name) -> std::string {
        auto found = environment.find(name);
        return found == environment.end() ? std::string() : found->second;
    };
    LoginItemLocations locations;
    std::string configHome = variable("XDG_CONFIG_HOME");
    std::filesystem::path base = text::startsWith(configHome, "/") ? std::filesystem::path(configHome)
                                                                   : homeDirectory / ".config";
    locations.userDirectory = base / "autostart";
    std::string configDirs = variable("XDG_CONFIG_DIRS");
    for (auto part : text::split(configDirs, ':')) {
        if (text::startsWith(part, "/")) locations.systemDirectories.push_back(std::filesystem::path(part) / "autostart");
    }
    if (locations.systemDirectories.empty()) locations.systemDirectories.push_back("/etc/xdg/autostart");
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
    if (auto text = readFile(userEntryPath())) return !isHidden(*text);
    for (const auto& directory : locations_.systemDirectories) {
        if (auto text = readFile(directory / fileName())) return !isHidden(*text);
    }
    return false;
}

void LoginItem::setEnabled(bool enabled) {
    if (enabled) {
        writeAtomically(userEntryPath(), entryText());
    } else if (systemEntryExists()) {
        writeAtomically(userEntryPath(), entryText() + "Hidden=true\n");
    } else if (::unlink(userEntryPath().c_str()) != 0 && errno != ENOENT) {
        throw fileError(errno, userEntryPath());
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
    return escapeStringValue(quoted);
}

bool LoginItem::isHidden(std::string_view entryText) {
    bool inMainGroup = false;
    bool hidden = false;
    for (auto line : text::components(entryText, "\n")) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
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
        hidden = value == "true";
    }
    return hidden;
}

}  // namespace relayden
