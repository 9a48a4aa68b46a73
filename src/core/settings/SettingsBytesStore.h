#pragma once
// Where the stored settings live, as bytes: the settings file of the user, or
// memory in tests.

#include <filesystem>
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
    // A mark kept beside the settings while a key is on its way to the Secret Service:
    // still there at the next start, it tells that the key was not stored. Never throws.
    virtual void setKeySavePending(bool pending) = 0;
    virtual bool keySavePending() = 0;
};

// A file of the current user: read whole, replaced atomically with mode 0600;
// missing folders are created 0700. A folder, a pipe or an unreadable file at the
// path reads as nothing stored. A symbolic link (a dotfile manager's) stays: the
// file it names is replaced. Copies go beside that file as
// "settings.v1.json.relayden-backup.<ms>". The key-save mark is the empty file
// "key-save-pending" in the settings' folder.
class FileSettingsBytesStore : public SettingsBytesStore {
public:
    explicit FileSettingsBytesStore(std::filesystem::path path) : path_(std::move(path)) {}

    // ${XDG_CONFIG_HOME:-~/.config}/relayden/settings.v1.json (a relative XDG_CONFIG_HOME is ignored).
    static std::filesystem::path userSettingsPath(const Environment& environment);

    std::optional<std::string> readBytes() override;
    void writeBytes(std::string_view bytes) override;
    std::string keepCopy(std::string_view bytes) override;
    void setKeySavePending(bool pending) override;
    bool keySavePending() override;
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
    void setKeySavePending(bool pending) override;
    bool keySavePending() override;
    std::vector<std::string> copies();

private:
    std::mutex mutex_;
    std::optional<std::string> bytes_;
    std::vector<std::string> copies_;
    bool keySavePending_ = false;
};

}  // namespace relayden
