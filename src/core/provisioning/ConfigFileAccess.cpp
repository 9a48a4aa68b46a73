#include "provisioning/ConfigFileAccess.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <vector>

#include "model/RelaydenError.h"
#include "support/AtomicFile.h"
#include "support/JSONReader.h"
#include "support/JSONWriter.h"
#include "support/Text.h"

namespace relayden {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throwErrno(int error, const fs::path& path) {
    throw std::system_error(error, std::generic_category(), path.filename().string());
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // close(2) can report a failed write-back; the caller wants to know.
    int release() {
        int r = ::close(fd_);
        fd_ = -1;
        return r;
    }

private:
    int fd_;
};

std::string readBytes(const fs::path& file) {
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throwErrno(errno, file);
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno, file);
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

void writeAll(int fd, std::string_view bytes, const fs::path& file) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno, file);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The file a path finally names: dotfile managers keep configurations as links
// into their own tree, and replacing the link would cut the user's file loose.
fs::path followLinks(fs::path path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::error_code ec;
        fs::path target = fs::read_symlink(path, ec);
        if (ec) throwErrno(ec.value(), path);
        path = (target.is_absolute() ? target : path.parent_path() / target).lexically_normal();
    }
    throwErrno(ELOOP, path);
}

std::int64_t systemMilliseconds() {
    double seconds = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return static_cast<std::int64_t>(seconds * 1000);
}

// umask(2) can only be read by changing it, which would race other threads.
mode_t processUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (text::startsWith(line, "Umask:")) return static_cast<mode_t>(std::strtol(line.c_str() + 6, nullptr, 8)) & 0777;
    return 022;
}

locale_t cLocale() {
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

ConfigFileAccess::ConfigFileAccess() : clock_(systemMilliseconds) {}
ConfigFileAccess::ConfigFileAccess(MillisecondClock clock) : clock_(std::move(clock)) {}

bool ConfigFileAccess::exists(const fs::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string ConfigFileAccess::readTextOrEmpty(const fs::path& file) {
    auto bytes = AtomicFile::readRegularFile(file);
    return bytes && text::isValidUTF8(*bytes) ? std::move(*bytes) : std::string();
}

JSONValue ConfigFileAccess::readJSONValue(const fs::path& file) const {
    std::string bytes = readBytes(file);
    if (!text::isValidUTF8(bytes)) bytes.clear();
    std::string stripped = stripJSONComments(bytes);
    try {
        return JSONReader::parse(stripped);
    } catch (const JSONReadError& e) {
        throw RelaydenError::badRequest("Could not parse " + file.filename().string() + ": " + e.what());
    }
}

JSONObject ConfigFileAccess::readJSONObject(const fs::path& file, JSONObject defaultValue) const {
    if (!exists(file)) return defaultValue;
    JSONValue value = readJSONValue(file);
    if (auto object = value.objectValue()) return std::move(*object);
    throw RelaydenError::badRequest(file.filename().string() + " must contain a JSON object.");
}

std::optional<JSONObject> ConfigFileAccess::readableJSONObject(const fs::path& file) const {
    if (!exists(file)) return std::nullopt;
    try {
        return readJSONObject(file, {});
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

JSONArray ConfigFileAccess::readJSONArray(const fs::path& file, JSONArray defaultValue) const {
    if (!exists(file)) return defaultValue;
    JSONValue value = readJSONValue(file);
    if (auto array = value.arrayValue()) return std::move(*array);
    throw RelaydenError::badRequest(file.filename().string() + " must contain a JSON array.");
}

void ConfigFileAccess::writeJSONValue(const JSONValue& value, const fs::path& file, FileSecrecy secrecy) const {
    ensureParentDirectory(file, secrecy);
    auto text = JSONWriter::write(value, JSONStyle::prettySorted());
    if (!text) throw RelaydenError::badRequest("Could not write " + file.filename().string() + ": a number is not finite.");
    writeText(*text, file, secrecy);
}

void ConfigFileAccess::ensureParentDirectory(const fs::path& file, FileSecrecy secrecy) const {
    fs::path folder = file.parent_path();
    if (folder.empty()) return;
    std::vector<fs::path> missing;
    for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
        struct stat st;
        if (::stat(p.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) throwErrno(ENOTDIR, p);
            break;
        }
        missing.push_back(p);
        if (p == p.root_path()) break;
    }
    mode_t mode = secrecy == FileSecrecy::credentials ? 0700 : 0777;
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), mode) == 0) continue;
        int error = errno;
        struct stat st;
        // Another program may have made it meanwhile.
        if (error == EEXIST && ::stat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        throwErrno(error, *it);
    }
}

fs::path ConfigFileAccess::backupURL(const fs::path& file) const {
    const std::string base = file.filename().string() + ".relayden-backup." + std::to_string(clock_());
    fs::path candidate = file.parent_path() / base;
    for (int counter = 2;; ++counter) {
        struct stat st;
        if (::lstat(candidate.c_str(), &st) != 0) return candidate;
        candidate = file.parent_path() / (base + "." + std::to_string(counter));
    }
}

void ConfigFileAccess::writeText(std::string_view text, const fs::path& file, FileSecrecy secrecy) const {
    ensureParentDirectory(file, secrecy);
    const fs::path target = followLinks(file);

    struct stat existing;
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists) {
        std::string old = readBytes(target);
        if (old != text) {
            fs::path backup = backupURL(file);
            FileDescriptor fd(::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (fd.get() < 0) throwErrno(errno, backup);
            writeAll(fd.get(), old, backup);
            if (::fchmod(fd.get(), existing.st_mode & 0777) != 0) throwErrno(errno, backup);
            if (fd.release() != 0) throwErrno(errno, backup);
        }
    }

    // An existing file keeps its mode; a new one holding credentials is private, any
    // other new one gets what the user's umask gives new files.
    const mode_t mode = exists ? existing.st_mode & 0777 : secrecy == FileSecrecy::credentials ? 0600 : 0666 & ~processUmask();
    AtomicFile::replace(target, text, mode);
}

std::string ConfigFileAccess::stripJSONComments(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool inString = false;
    bool escaped = false;
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (inString) {
            out.push_back(c);
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') {
            out.push_back(c);
            inString = true;
            continue;
        }
        if (c == '/' && i + 1 < n && text[i + 1] == '/') {
            std::size_t lf = text.find('\n', i + 2);
            if (lf == std::string_view::npos) break;
            out.push_back('\n');
            i = lf;
            continue;
        }
        if (c == '/' && i + 1 < n && text[i + 1] == '*') {
            // The opening star cannot also close: the search starts after it.
            std::size_t j = i + 2;
            for (; j + 1 < n && !(text[j] == '*' && text[j + 1] == '/'); ++j)
                if (text[j] == '\n') out.push_back('\n');
            if (j + 1 >= n) {
                // Unclosed: the rest of the text goes, its line breaks too.
                return out;
            }
            i = j + 1;
            continue;
        }
        out.push_back(c);
    }
    return out;
}

namespace configvalue {

std::optional<std::string> stringValue(const JSONValue* value) {
    if (!value || !value->isString()) return std::nullopt;
    return text::trimmed(*value->stringValue());
}

std::optional<double> doubleValue(const JSONValue* value) {
    if (!value) return std::nullopt;
    if (auto b = value->boolValue()) return *b ? 1.0 : 0.0;
    if (auto d = value->doubleValue()) return *d;
    auto s = value->stringValue();
    if (!s) return std::nullopt;
    std::string trimmed = text::trimmed(*s);
    if (trimmed.empty()) return std::nullopt;
    char* end = nullptr;
    double d = ::strtod_l(trimmed.c_str(), &end, cLocale());
    if (end != trimmed.c_str() + trimmed.size()) return std::nullopt;
    return d;
}

std::optional<std::int64_t> intValue(const JSONValue* value) {
    if (!value) return std::nullopt;
    if (auto b = value->boolValue()) return *b ? 1 : 0;
    if (auto i = value->integerValue()) return *i;
    if (auto d = value->doubleValue()) {
        // Beyond the 64-bit range there is no integer to give.
        if (!(*d >= -9223372036854775808.0 && *d < 9223372036854775808.0)) return std::nullopt;
        return static_cast<std::int64_t>(std::trunc(*d));
    }
    auto s = value->stringValue();
    if (!s) return std::nullopt;
    std::string trimmed = text::trimmed(*s);
    if (trimmed.empty()) return std::nullopt;
    return text::parseInt(trimmed, 10);
}

std::optional<bool> boolValue(const JSONValue* value) {
    if (!value) return std::nullopt;
    if (auto b = value->boolValue()) return *b;
    if (auto n = value->numberValue()) return n->exact ? n->integer != 0 : n->value != 0;
    auto s = value->stringValue();
    if (!s) return std::nullopt;
    std::string word = text::lower(text::trim(*s));
    if (word == "true" || word == "yes" || word == "1") return true;
    if (word == "false" || word == "no" || word == "0") return false;
    return std::nullopt;
}

}  // namespace configvalue

}  // namespace relayden
