#pragma once
// Reading and writing coding agents' configuration files. Every installer goes
// through here, so that each change of a user's file leaves a backup beside it,
// replaces the file atomically, keeps its permissions and follows a symbolic
// link to the real file instead of replacing the link.
//
// Errors: RelaydenError::badRequest for a file that does not parse or holds the
// wrong kind of value ("Could not parse <name>: <reason>", "<name> must contain a
// JSON object."); std::system_error for everything the file system refuses.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/JSONValue.h"

namespace relayden {

// Whether a file holds API keys (the agent's own, or other providers' beside ours).
// Such files, and folders made for them, are created readable by the owner only.
enum class FileSecrecy { ordinary, credentials };

class ConfigFileAccess {
public:
    // Milliseconds since 1970 for backup names; tests pass a fixed clock.
    using MillisecondClock = std::function<std::int64_t()>;

    ConfigFileAccess();
    explicit ConfigFileAccess(MillisecondClock clock);

    // Whole file, comments stripped, then read strictly (object or array at the top).
    JSONValue readJSONValue(const std::filesystem::path& file) const;
    // The default when nothing exists at the path; nothing is created then.
    JSONObject readJSONObject(const std::filesystem::path& file, JSONObject defaultValue) const;
    JSONArray readJSONArray(const std::filesystem::path& file, JSONArray defaultValue) const;
    // For status checks: nullopt when nothing exists at the path or it cannot be read as an object.
    std::optional<JSONObject> readableJSONObject(const std::filesystem::path& file) const;

    // Pretty-printed, keys sorted, "/" bare, no newline at the end.
    void writeJSONValue(const JSONValue& value, const std::filesystem::path& file,
                        FileSecrecy secrecy = FileSecrecy::ordinary) const;
    // Backs up the old content when it differs, then replaces the file atomically.
    // An existing file keeps its mode; a link keeps pointing at the replaced target.
    void writeText(std::string_view text, const std::filesystem::path& file,
                   FileSecrecy secrecy = FileSecrecy::ordinary) const;
    void ensureParentDirectory(const std::filesystem::path& file,
                               FileSecrecy secrecy = FileSecrecy::ordinary) const;
    // "<name>.relayden-backup.<ms>", then ".2", ".3", ... while taken. Creates nothing.
    std::filesystem::path backupURL(const std::filesystem::path& file) const;

    // Something (file, folder, or a link to one) exists at the path.
    static bool exists(const std::filesystem::path& path);
    // The file's text for a status check: empty when missing, unreadable or not UTF-8.
    static std::string readTextOrEmpty(const std::filesystem::path& file);
    static std::string stripJSONComments(std::string_view text);

private:
    MillisecondClock clock_;
};

// Loose readers for values found in foreign files; none of them fails.
namespace configvalue {
// A string, trimmed of whitespace and newlines; nothing for other kinds.
std::optional<std::string> stringValue(const JSONValue* value);
// A number (a boolean as 1 or 0), or a string read wholly as a C-locale floating-point number.
std::optional<double> doubleValue(const JSONValue* value);
// A number truncated toward zero, or a string of an optional sign and decimal digits.
std::optional<std::int64_t> intValue(const JSONValue* value);
// A boolean, a number (non-zero is true), or "true"/"yes"/"1", "false"/"no"/"0" in any case.
std::optional<bool> boolValue(const JSONValue* value);
}  // namespace configvalue

}  // namespace relayden
