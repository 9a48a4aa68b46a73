/*
 * Stores the settings bytes either in a file of the user or in memory. The file store resolves its
 * path under the XDG config home, reads through AtomicFile and replaces writes atomically with
 * mode 0600. It first resolves a symbolic link, so the file the link names is the one replaced,
 * and it places backup copies under unused names beside that file. Marks are small files in the
 * settings' folder. An empty path (no home folder) makes reads and marks answer nothing and makes
 * writes throw. The memory store guards its bytes, copies and marks with one mutex.
 */
#include "settings/SettingsBytesStore.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "support/AtomicFile.h"
#include "support/XDGFolders.h"

namespace fs = std::filesystem;

namespace relayden {

namespace {

// Creates each missing folder of the chain 0700; folders that exist keep their mode.
void createPrivateFolders(const fs::path& folder) {
    // An empty parent ends the recursion at the root or at the start of a relative path.
    if (folder.empty()) return;
    std::error_code ec;
    // A failed status check counts as "not a folder"; mkdir then reports the real error.
    if (fs::is_directory(folder, ec)) return;
    // Parents are created first so that each mkdir finds its parent.
    createPrivateFolders(folder.parent_path());
    // EEXIST is tolerated: another process may create the folder between the check and the mkdir.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throw std::system_error(errno, std::generic_category(), "cannot create " + folder.string());
    }
}

}  // namespace

fs::path FileSettingsBytesStore::userSettingsPath(const Environment& environment) {
    fs::path configHome = XDGFolders::configHome(environment);
    // Without any home folder, a relative path would depend on the working directory.
    if (configHome.empty()) return {};
    return configHome / "relayden" / "settings.v1.json";
}

std::optional<std::string> FileSettingsBytesStore::readBytes() {
    if (path_.empty()) return std::nullopt;
    return AtomicFile::readRegularFile(path_);
}

void FileSettingsBytesStore::writeBytes(std::string_view bytes) {
    if (path_.empty()) throw std::system_error(ENOENT, std::generic_category(), "no home folder for the settings");
    createPrivateFolders(path_.parent_path());
    // Private whatever the file was before: it may hold a key written by hand.
    AtomicFile::replace(AtomicFile::linkTarget(path_), bytes, 0600);
}

std::string FileSettingsBytesStore::keepCopy(std::string_view bytes) {
    if (path_.empty()) throw std::system_error(ENOENT, std::generic_category(), "no home folder for the settings");
    const fs::path target = AtomicFile::linkTarget(path_);
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    // For example, at 12345 ms the copy is named "settings.v1.json.relayden-backup.12345", with
    // ".2", ".3" and so on appended while that name is taken.
    fs::path copy = AtomicFile::unusedSibling(target, ".relayden-backup." + std::to_string(milliseconds.count()));
    // createNew fails rather than overwrite if the name is taken after unusedSibling checked it.
    AtomicFile::createNew(copy, bytes, 0600);
    return copy.string();
}

namespace {

fs::path markFile(const fs::path& settings, SettingsBytesStore::Mark mark) {
    switch (mark) {
        case SettingsBytesStore::Mark::keySavePending: return settings.parent_path() / "key-save-pending";
        case SettingsBytesStore::Mark::keyStored: return settings.parent_path() / "key-stored";
        case SettingsBytesStore::Mark::noKeyStored: break;
    }
    // noKeyStored breaks out of the switch to this shared return.
    return settings.parent_path() / "no-key-stored";
}

}  // namespace

void FileSettingsBytesStore::writeMark(Mark mark, std::optional<std::string_view> text) {
    if (path_.empty()) return;
    std::error_code ec;
    const fs::path file = markFile(path_, mark);
    if (!text) {
        // Removal errors go to ec and are ignored, so writeMark never throws.
        fs::remove(file, ec);
        return;
    }
    // Nothing is rewritten when the text is already there; an unreadable mark reads as "", so
    // writing "" over it is skipped too.
    if (readMark(mark) == text) return;
    try {
        createPrivateFolders(path_.parent_path());
        AtomicFile::replace(file, *text, 0600);
    } catch (const std::exception&) {
        // Without the mark the next start cannot tell; the save itself goes on.
    }
}

std::optional<std::string> FileSettingsBytesStore::readMark(Mark mark) {
    if (path_.empty()) return std::nullopt;
    std::error_code ec;
    const fs::path file = markFile(path_, mark);
    // symlink_status makes a dangling link count as a present mark, whose text then reads as "".
    if (!fs::exists(fs::symlink_status(file, ec))) return std::nullopt;
    return AtomicFile::readRegularFile(file).value_or(std::string());
}

std::optional<std::string> MemorySettingsBytesStore::readBytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
}

void MemorySettingsBytesStore::writeBytes(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    bytes_ = std::string(bytes);
}

std::string MemorySettingsBytesStore::keepCopy(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    copies_.emplace_back(bytes);
    // The returned label counts from 1, e.g. "copy 2" for the second copy.
    return "copy " + std::to_string(copies_.size());
}

void MemorySettingsBytesStore::writeMark(Mark mark, std::optional<std::string_view> text) {
    std::lock_guard lock(mutex_);
    if (text) {
        // Unlike the file store, an unchanged text is written again.
        marks_[mark] = std::string(*text);
    } else {
        marks_.erase(mark);
    }
}

std::optional<std::string> MemorySettingsBytesStore::readMark(Mark mark) {
    std::lock_guard lock(mutex_);
    auto it = marks_.find(mark);
    if (it == marks_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> MemorySettingsBytesStore::copies() {
    std::lock_guard lock(mutex_);
    return copies_;
}

}  // namespace relayden
