#pragma once
// Where the stored settings live, as bytes: the settings file of the user, or
// memory in tests.

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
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
    // Marks kept beside the settings for the next start.
    enum class Mark {
        // Set from the moment a key save is asked until it has ended: still there at the
        // next start, it tells that the key was not stored.
        keySavePending,
        // The Secret Service is known to hold no key: the last key save left none (none
        // took it, or it was removed), a read found none, or the settings were first saved
        // with no key known. Settings saved before are then no sign of a saved key.
        noKeyStored,
        // The Secret Service is known to hold a key: the last key save stored it, or a read
        // found it. A sign of a saved key whatever else is there.
        keyStored,
    };
    // Never throws: without the mark the next start cannot tell, and that is all.
    virtual void setMark(Mark mark, bool set) = 0;
    virtual bool hasMark(Mark mark) = 0;
};

// A file of the current user: read whole, replaced atomically with mode 0600;
// missing folders are created 0700. A folder, a pipe or an unreadable file at the
// path reads as nothing stored. A symbolic link (a dotfile manager's) stays: the
// file it names is replaced. Copies go beside that file as
// "settings.v1.json.relayden-backup.<ms>". A mark is an empty file in the settings'
// folder: "key-save-pending", "no-key-stored", "key-stored".
class FileSettingsBytesStore : public SettingsBytesStore {
public:
    explicit FileSettingsBytesStore(std::filesystem::path path) : path_(std::move(path)) {}

    // ${XDG_CONFIG_HOME:-~/.config}/relayden/settings.v1.json (a relative XDG_CONFIG_HOME is ignored).
    static std::filesystem::path userSettingsPath(const Environment& environment);

    std::optional<std::string> readBytes() override;
    void writeBytes(std::string_view bytes) override;
    std::string keepCopy(std::string_view bytes) override;
    void setMark(Mark mark, bool set) override;
    bool hasMark(Mark mark) override;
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
    void setMark(Mark mark, bool set) override;
    bool hasMark(Mark mark) override;
    std::vector<std::string> copies();

private:
    std::mutex mutex_;
    std::optional<std::string> bytes_;
    std::vector<std::string> copies_;
    std::set<Mark> marks_;
};

}  // namespace relayden
