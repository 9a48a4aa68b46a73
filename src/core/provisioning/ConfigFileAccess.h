#pragma once
// Reading and writing coding agents' configuration files. Every installer goes
// through here, so that each change of a user's file leaves a backup beside it,
// replaces the file atomically, keeps its permissions and owner, keeps a UTF-8
// byte-order mark it started with (unless its agent refuses one) and follows
// symbolic links (as the kernel does) to the real file instead of replacing the
// link. A file with more than one hard link is written in place once its backup is
// on disk, so that every name keeps showing it. Nothing but a regular file is read,
// so a pipe at a configuration path never blocks. A file its owner made read-only is
// refused, never replaced.
//
// Other programs write these files too. An edit names the text it was built from,
// and a file is replaced only while it holds exactly those bytes (the ones its
// backup holds): checked when the install starts writing, again just before the
// file is replaced, and once more on what the replacement took off the name. A file
// that changed is put back as the other program left it and the install made again
// from it (installRetryingChanges).
//
// Backups beside the name the agent reads: "<name>.relayden-backup.original", the
// file before Relayden first changed it, kept for good whatever the clock said; and
// "<name>.relayden-backup.<ms>" for the three latest changes.
//
// Errors name the file by its full path: RelaydenError::badRequest for a file that
// is not a regular file or not UTF-8 text, a link to nothing, or a file that may not
// be replaced ("<path> is read-only", "<path> belongs to another user");
// ConfigFileChanged; std::system_error for everything the file system refuses (a
// circle of links says "Too many levels of symbolic links").

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace relayden {

// Whether a file holds API keys (the agent's own, or other providers' beside ours).
// Such files, and folders made for them, are created readable by the owner only.
enum class FileSecrecy { ordinary, credentials };

// One file of an install that touches several.
struct PlannedWrite {
    std::filesystem::path file;
    std::string text;
    FileSecrecy secrecy = FileSecrecy::ordinary;
    // The file's text the new text was built from, as readText gave it ("" when nothing
    // was there). Unset for a file written whole whatever it holds.
    std::optional<std::string> builtFrom = std::nullopt;
    // A byte-order mark the file starts with stays, unless its agent refuses the file over one.
    bool keepByteOrderMark = true;
};

// A file changed after the install read it; nothing was written.
class ConfigFileChanged : public std::runtime_error {
public:
    explicit ConfigFileChanged(const std::filesystem::path& file);
};

// Something is at a configuration path that a status check cannot read: a circle of
// links, a folder, no permission (`reason` holds the system's words, as the install
// would say them), or bytes that are not UTF-8 text or do not load as the file's
// format (no reason). The status says so and names the file.
class ConfigUnreadable : public std::runtime_error {
public:
    ConfigUnreadable(std::filesystem::path file, std::string reason = {});
    const std::filesystem::path& file() const { return file_; }
    const std::string& reason() const { return reason_; }

private:
    std::filesystem::path file_;
    std::string reason_;
};

// A file its agent would refuse (drop, or read as empty), though our reader takes it: the
// status says why, in the words the install uses (`detail`, which starts with the file's
// name), and offers the install.
class ConfigRefusedByAgent : public std::runtime_error {
public:
    ConfigRefusedByAgent(std::filesystem::path file, std::string detail);
    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
};

class ConfigFileAccess {
public:
    // Milliseconds since 1970 for backup names; tests pass a fixed clock.
    using MillisecondClock = std::function<std::int64_t()>;

    ConfigFileAccess();
    explicit ConfigFileAccess(MillisecondClock clock);

    // Every file of an install, or none of them: each target is checked (a regular file
    // or nothing, writable, its folder there or makeable, still holding what its edit was
    // built from), every new text is on disk beside its file, and every backup made,
    // before the first file is replaced. On any failure every file is as it was, nothing
    // made is left, and the error names the file. A file that may not be replaced but
    // already holds its new text is left as it is. An existing file keeps its mode and
    // owner; a link keeps pointing at the replaced target. Missing folders are made, in
    // the order of the writes, each with the secrecy of the first write that needs it.
    // A folder another program holds locked for two seconds is refused (badRequest naming
    // it) before anything is made.
    void writeAll(const std::vector<PlannedWrite>& writes) const;
    // The clock of backup names, for time stamps written into files.
    std::int64_t nowMilliseconds() const { return clock_(); }

    // Runs an install that reads its files (readText), edits them and writes them with
    // writeAll; while another program changes a file under it (ConfigFileChanged, or a
    // refusal of text that has changed since it was read: a file caught half-written),
    // runs it again from what that program wrote, a few times, then refuses with
    // badRequest.
    static void installRetryingChanges(const std::function<void()>& install);

    // Something (file, folder, or a link to one) exists at the path.
    static bool exists(const std::filesystem::path& path);
    // The file's text for a status check; nullopt when nothing is at the path. Throws
    // ConfigUnreadable for anything there that cannot be read as UTF-8 text.
    static std::optional<std::string> readTextForStatus(const std::filesystem::path& file);
    // readTextForStatus, with "" for what it cannot read: the text of a detail that
    // only searches it.
    static std::string readTextOrEmpty(const std::filesystem::path& file);
    // The file's text for an installer that edits it: empty when nothing is there;
    // badRequest when it is not a regular file or not UTF-8, std::system_error when
    // it cannot be read. A leading byte-order mark is left out (writeAll restores it).
    static std::string readText(const std::filesystem::path& file);
    // The file there starts with a UTF-8 byte-order mark, which readText leaves out.
    static bool startsWithByteOrderMark(const std::filesystem::path& file);

private:
    MillisecondClock clock_;
};

}  // namespace relayden
