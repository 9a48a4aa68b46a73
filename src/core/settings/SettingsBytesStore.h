#pragma once
// Where the stored settings live, as bytes: the settings file of the user, or
// memory in tests.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/Environment.h"

namespace relayden {

class SettingsBytesStore {
public:
    virtual ~SettingsBytesStore() = default;
    // The stored bytes; nullopt when nothing is stored or it cannot be read.
    virtual std::optional<std::string> readBytes() = 0;
    // Replaces the stored bytes as one step. Throws std::system_error.
    virtual void writeBytes(std::string_view bytes) = 0;
    // Keeps bytes apart from the stored ones, where the user can find them (stored
    // settings that could not be read, before they are saved over); returns where.
    // Throws std::system_error.
    virtual std::string keepCopy(std::string_view bytes) = 0;
    // Marks kept beside the settings for the next start (settings/KeySaveMarks says what they mean).
    enum class Mark {
        // The key typed last has not been seen stored; it holds the key's fingerprint.
        keySavePending,
        // The Secret Service is known to hold no key.
        noKeyStored,
        // The Secret Service is known to hold a key.
        keyStored,
    };
    // A mark and the short text it holds (empty for most); nullopt writes it away. Never
    // throws: without the mark the next start cannot tell, and that is all.
    virtual void writeMark(Mark mark, std::optional<std::string_view> text) = 0;
    // The mark's text; nullopt without the mark, empty when it cannot be read.
    virtual std::optional<std::string> readMark(Mark mark) = 0;
    void setMark(Mark mark, bool set) { writeMark(mark, set ? std::optional<std::string_view>("") : std::nullopt); }
    bool hasMark(Mark mark) { return readMark(mark).has_value(); }
};

// A file of the current user: read whole, replaced atomically with mode 0600;
// missing folders are created 0700. A folder, a pipe or an unreadable file at the
// path reads as nothing stored. A symbolic link (a dotfile manager's) stays: the
// file it names is replaced. Copies go beside that file as
// "settings.v1.json.relayden-backup.<ms>". A mark is a small file (0600) in the settings'
// folder: "key-save-pending", "no-key-stored", "key-stored".
class FileSettingsBytesStore : public SettingsBytesStore {
public:
    explicit FileSettingsBytesStore(std::filesystem::path path) : path_(std::move(path)) {}

    // ${XDG_CONFIG_HOME:-~/.config}/relayden/settings.v1.json (a relative XDG_CONFIG_HOME is ignored).
    static std::filesystem::path userSettingsPath(const Environment& environment);

    std::optional<std::string> readBytes() override;
    void writeBytes(std::string_view bytes) override;
    std::string keepCopy(std::string_view bytes) override;
    void writeMark(Mark mark, std::optional<std::string_view> text) override;
    std::optional<std::string> readMark(Mark mark) override;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class MemorySettingsBytesStore : public SettingsBytesStore {
public:
    MemorySettingsBytesStore() = default;
    explicit MemorySettingsBytesStore(std::string bytes) : bytes_(std::move(bytes)) {}

    std::optional<std::string> readBytes() override;
    void writeBytes(std::string_view bytes) override;
    std::string keepCopy(std::string_view bytes) override;
    void writeMark(Mark mark, std::optional<std::string_view> text) override;
    std::optional<std::string> readMark(Mark mark) override;
    std::vector<std::string> copies();

private:
    std::mutex mutex_;
    std::optional<std::string> bytes_;
    std::vector<std::string> copies_;
    std::map<Mark, std::string> marks_;
};

}  // namespace relayden
