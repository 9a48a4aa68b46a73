#include "provisioning/ConfigFileAccess.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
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

// Editors on other systems start UTF-8 files with a byte-order mark; it is no part of the content.
constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

std::string withoutByteOrderMark(std::string bytes) {
    if (text::startsWith(bytes, byteOrderMark)) bytes.erase(0, byteOrderMark.size());
    return bytes;
}

// The whole file. Anything but a regular file (a pipe, a folder, a device) is refused
// without waiting on it: opening a pipe for reading would block until a writer came.
std::string readBytes(const fs::path& file) {
    std::optional<std::string> bytes;
    try {
        bytes = AtomicFile::readIfRegular(file);
    } catch (const std::system_error& error) {
        throwErrno(error.code().value(), file);
    }
    if (bytes) return std::move(*bytes);
    struct stat st;
    if (::stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) throwErrno(EISDIR, file);
    throw RelaydenError::badRequest("Could not read " + file.filename().string() + ": it is not a regular file.");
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

}  // namespace

ConfigFileAccess::ConfigFileAccess() : clock_(systemMilliseconds) {}
ConfigFileAccess::ConfigFileAccess(MillisecondClock clock) : clock_(std::move(clock)) {}

bool ConfigFileAccess::exists(const fs::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string ConfigFileAccess::readTextOrEmpty(const fs::path& file) {
    auto bytes = AtomicFile::readRegularFile(file);
    return bytes && text::isValidUTF8(*bytes) ? withoutByteOrderMark(std::move(*bytes)) : std::string();
}

std::string ConfigFileAccess::readText(const fs::path& file) {
    if (!exists(file)) return {};
    std::string bytes = readBytes(file);
    // Treated as empty, the user's lines would be gone from the file we write.
    if (!text::isValidUTF8(bytes))
        throw RelaydenError::badRequest("Could not read " + file.filename().string() + ": it is not UTF-8 text.");
    return withoutByteOrderMark(std::move(bytes));
}

JSONValue ConfigFileAccess::readJSONValue(const fs::path& file) const {
    std::string bytes = withoutByteOrderMark(readBytes(file));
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
    return AtomicFile::unusedSibling(file, ".relayden-backup." + std::to_string(clock_()));
}

void ConfigFileAccess::writeText(std::string_view content, const fs::path& file, FileSecrecy secrecy) const {
    ensureParentDirectory(file, secrecy);
    // Dotfile managers keep configurations as links into their own tree: replacing the
    // link would cut the user's file loose.
    const fs::path target = AtomicFile::linkTarget(file);

    std::string bytes(content);
    struct stat existing;
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists) {
        std::string old = readBytes(target);
        // Written back as it was found, so that nothing but our entries changes.
        if (text::startsWith(old, byteOrderMark) && !text::startsWith(bytes, byteOrderMark))
            bytes.insert(0, byteOrderMark);
        if (old != bytes) {
            // Whole and on disk before the original is touched; a backup that cannot be
            // written (a full disk) stops the write and leaves nothing half-written behind.
            fs::path backup = backupURL(file);
            try {
                AtomicFile::createNew(backup, old, existing.st_mode & 0777);
            } catch (const std::system_error& error) {
                throwErrno(error.code().value(), backup);
            }
        }
    }

    // An existing file keeps its mode; a new one holding credentials is private, any
    // other new one gets what the user's umask gives new files.
    const mode_t mode = exists ? existing.st_mode & 0777 : secrecy == FileSecrecy::credentials ? 0600 : 0666 & ~processUmask();
    AtomicFile::replace(target, bytes, mode);
}

void ConfigFileAccess::writeAll(const std::vector<PlannedWrite>& writes) const {
    for (const auto& write : writes) writeText(write.text, write.file, write.secrecy);
}

std::string_view ConfigFileAccess::lineEnding(std::string_view text) {
    const std::size_t lf = text.find('\n');
    return lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r' ? "\r\n" : "\n";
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

}  // namespace relayden
