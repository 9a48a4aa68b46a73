#pragma once
// Reading and writing coding agents' configuration files. Every installer goes
// through here, so that each change of a user's file leaves a backup beside it,
// replaces the file atomically, keeps its permissions and owner, keeps a UTF-8
// byte-order mark it started with and follows symbolic links (as the kernel does)
// to the real file instead of replacing the link. Nothing but a regular file is
// read, so a pipe at a configuration path never blocks. A file its owner made
// read-only is refused, never replaced.
//
// Backups: "<name>.relayden-backup.<ms>" beside the name the agent reads; of them the
// oldest (the file before Relayden first changed it) and the three newest are kept.
//
// Errors: RelaydenError::badRequest for a file that does not parse or holds the
// wrong kind of value ("Could not parse <name>: <reason>", "<name> must contain a
// JSON object."), or that may not be replaced ("<path> is read-only"); std::system_error
// for everything the file system refuses, naming the file by its full path.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/JSONValue.h"

namespace relayden {

// Whether a file holds API keys (the agent's own, or other providers' beside ours).
// Such files, and folders made for them, are created readable by the owner only.
enum class FileSecrecy { ordinary, credentials };

// One file of an install that touches several.
struct PlannedWrite {
    std::filesystem::path file;
    std::string text;
    FileSecrecy secrecy = FileSecrecy::ordinary;
};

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
    // An existing file keeps its mode and owner; a link keeps pointing at the replaced
    // target. Missing folders are made. writeAll with this one file.
    void writeText(std::string_view text, const std::filesystem::path& file,
                   FileSecrecy secrecy = FileSecrecy::ordinary) const;
    // Every file of a multi-file install, or none of them: each target is checked
    // (a regular file or nothing, writable, its folder there or makeable), every new
    // text is on disk beside its file, and every backup made, before the first file
    // is replaced. On any failure every file is as it was, nothing made is left, and
    // the error names the file. A file that may not be replaced but already holds
    // its new text is left as it is.
    void writeAll(const std::vector<PlannedWrite>& writes) const;
    void ensureParentDirectory(const std::filesystem::path& file,
                               FileSecrecy secrecy = FileSecrecy::ordinary) const;
    // "<name>.relayden-backup.<ms>", then ".2", ".3", ... while taken. Creates nothing.
    std::filesystem::path backupURL(const std::filesystem::path& file) const;
    // The clock of backup names, for time stamps written into files.
    std::int64_t nowMilliseconds() const { return clock_(); }

    // Something (file, folder, or a link to one) exists at the path.
    static bool exists(const std::filesystem::path& path);
    // The file's text for a status check: empty when missing, unreadable or not UTF-8.
    static std::string readTextOrEmpty(const std::filesystem::path& file);
    // The file's text for an installer that edits it: empty when nothing is there;
    // badRequest when it is not a regular file or not UTF-8, std::system_error when
    // it cannot be read. A leading byte-order mark is left out (writeText restores it).
    static std::string readText(const std::filesystem::path& file);
    static std::string stripJSONComments(std::string_view text);

private:
    MillisecondClock clock_;
};

}  // namespace relayden
