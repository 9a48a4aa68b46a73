// The settings file in a temporary configuration home: where it lies, its mode,
// and what the store makes of a file it cannot use.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>

#include "settings/AppSettingsStore.h"
#include "support/AtomicFile.h"
#include "testlib/TestSupport.h"

using namespace relayden;
using relayden::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Keeps the permission bits together with setuid, setgid and sticky, dropping the file type; a
// failed stat is recorded as a test failure, and the zeroed struct then yields 0.
mode_t modeOf(const fs::path& path) {
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Gives the names directly inside the folder as a sorted set, so a test can compare a folder's
// exact contents without depending on order.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// The store reads and writes the given file with an empty environment and no transport defaults;
// the secret store is passed in, so a test can make it unavailable before saving.
AppSettingsStore storeFor(const fs::path& file, std::shared_ptr<MemorySecretStore> secrets) {
    return AppSettingsStore(std::make_shared<FileSettingsBytesStore>(file), Environment(),
                            [] { return AppSettingsStore::TransportDefaults(); }, std::move(secrets), "app.test.Current",
                            {}, "relayden-key");
}

}  // namespace

// Unset, empty, relative and whitespace-only XDG_CONFIG_HOME all fall back to HOME/.config. The
// value is trimmed before the absolute check, so " /cfg \n" gives /cfg/relayden/settings.v1.json.
TEST(SettingsFile, PathTable) {
    struct Row {
        std::optional<std::string> configHome;
        std::string expected;
    };
    const Row rows[] = {
        {std::nullopt, "/home/u/.config/relayden/settings.v1.json"},
        {"", "/home/u/.config/relayden/settings.v1.json"},
        {"relative", "/home/u/.config/relayden/settings.v1.json"},
        {"/cfg", "/cfg/relayden/settings.v1.json"},
        // The rule of the agents' configurations: trimmed first.
        {" /cfg \n", "/cfg/relayden/settings.v1.json"},
        {" ", "/home/u/.config/relayden/settings.v1.json"},
    };
    for (const auto& row : rows) {
        // A fresh environment for each row, so one row's XDG_CONFIG_HOME cannot carry into the
        // next.
        Environment env{{"HOME", "/home/u"}};
        if (row.configHome) env.set("XDG_CONFIG_HOME", *row.configHome);
        EXPECT_EQ(FileSettingsBytesStore::userSettingsPath(env), fs::path(row.expected));
    }
}

TEST(SettingsFile, CreatedPrivateAndStaysPrivate) {
    TempDir dir;
    fs::path configHome = dir.path() / "config";
    fs::path file = configHome / "relayden" / "settings.v1.json";
    auto secrets = std::make_shared<MemorySecretStore>();
    // With the umask cleared, the modes checked below can come only from permissions the store
    // sets itself, not from the test process's umask.
    mode_t saved = ::umask(0);
    auto store = storeFor(file, secrets);
    RelaydenSettings settings;
    settings.relaydenKey = "sk-file-test-0123456789";
    auto result = store.save(settings);
    EXPECT_EQ(result.settingsWriteError, "");
    // Both created folders, the configuration home and relayden, must be 0700, and the file 0600.
    EXPECT_EQ(modeOf(configHome), 0700u);
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
    // Opened up by someone else: the next save makes it private again.
    fs::permissions(file, fs::perms(0644));
    // Changing the port proves that the second save really rewrote the file.
    settings.port = 9003;
    store.save(settings);
    ::umask(saved);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(store.load().port, 9003);
    // With a secret store available, the key is not written into the file at all.
    EXPECT_EQ(AtomicFile::readRegularFile(file)->find("sk-file-test"), std::string::npos);
    // Nothing else beside it but the mark of the key stored.
    EXPECT_EQ(namesIn(file.parent_path()), (std::set<std::string>{"key-stored", "settings.v1.json"}));
}

TEST(SettingsFile, AFolderAtThePathIsNothingStoredAndASaveSaysWhy) {
    TempDir dir;
    fs::path file = dir.path() / "relayden" / "settings.v1.json";
    // The file's path is made a folder, and a non-empty one.
    fs::create_directories(file / "inside");
    auto store = storeFor(file, std::make_shared<MemorySecretStore>());
    // A folder at the path loads as defaults rather than failing.
    EXPECT_EQ(store.load(), RelaydenSettings());
    RelaydenSettings settings;
    settings.relaydenKey = "sk-file-test-0123456789";
    auto result = store.save(settings);
    EXPECT_NE(result.settingsWriteError, "");
    // The error text must never echo the key.
    EXPECT_EQ(result.settingsWriteError.find("sk-file-test"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(file));
}

// A trailing comma by hand: the file reads as nothing stored, and the first save
// keeps its bytes beside it before writing over it.
TEST(SettingsFile, FileThatDoesNotParseIsKeptBeforeTheFirstSave) {
    TempDir dir;
    fs::path file = dir.path() / "relayden" / "settings.v1.json";
    // The trailing comma makes the JSON invalid.
    const std::string original = "{\"port\": 9011, \"relaydenKey\": \"hand-written-key-0123\",}\n";
    fs::create_directories(file.parent_path());
    // Written 0644, so the checks for 0600 later show the save narrowed the mode.
    AtomicFile::replace(file, original, 0644);
    auto store = storeFor(file, std::make_shared<MemorySecretStore>());
    RelaydenSettings loaded = store.load();
    // The default port, the same value the unreadable-file test expects: nothing from the
    // unparsable file is used.
    EXPECT_EQ(loaded.port, 8787);
    auto result = store.save(loaded);
    EXPECT_EQ(result.settingsWriteError, "");
    ASSERT_EQ(fs::path(result.unreadableSettingsCopy).parent_path(), file.parent_path());
    // rfind at position 0 tests for a prefix: the copy's name starts with the settings name, then
    // .relayden-backup.
    EXPECT_EQ(fs::path(result.unreadableSettingsCopy).filename().string().rfind("settings.v1.json.relayden-backup.", 0),
              0u);
    // The copy holds the original bytes unchanged and is made 0600, since those bytes can contain
    // a key.
    EXPECT_EQ(AtomicFile::readRegularFile(result.unreadableSettingsCopy), original);
    EXPECT_EQ(modeOf(result.unreadableSettingsCopy), 0600u);
    EXPECT_EQ(modeOf(file), 0600u);
    // Only the first save keeps a copy; a second save reports none.
    EXPECT_EQ(store.save(loaded).unreadableSettingsCopy, "");
    // One copy, and the mark of a save that left no key in the Secret Service.
    EXPECT_EQ(namesIn(file.parent_path()),
              (std::set<std::string>{"no-key-stored", "settings.v1.json",
                                     fs::path(result.unreadableSettingsCopy).filename().string()}));
}

// A hand-written key in a file others can read: private after the save, key kept
// when no Secret Service takes it.
TEST(SettingsFile, HandWrittenKeyInAnOpenFileBecomesPrivate) {
    TempDir dir;
    fs::path file = dir.path() / "relayden" / "settings.v1.json";
    fs::create_directories(file.parent_path());
    AtomicFile::replace(file, R"({"relaydenKey": "hand-written-key-0123"})", 0644);
    auto secrets = std::make_shared<MemorySecretStore>();
    // With the secret store unavailable, the save reports the key as kept in memory only.
    secrets->setAvailable(false);
    auto store = storeFor(file, secrets);
    EXPECT_TRUE(store.save(store.load()).keyKeptInMemoryOnly);
    EXPECT_EQ(modeOf(file), 0600u);
    // The key stays in the file, but the file is now 0600.
    EXPECT_NE(AtomicFile::readRegularFile(file)->find("hand-written-key-0123"), std::string::npos);
}

// A dotfile manager's link: the file it names is replaced, the link stays.
TEST(SettingsFile, SymbolicLinkKeepsPointingAtTheSavedFile) {
    TempDir dir;
    fs::path real = dir.path() / "dotfiles" / "relayden.json";
    fs::path file = dir.path() / "config" / "relayden" / "settings.v1.json";
    fs::create_directories(real.parent_path());
    fs::create_directories(file.parent_path());
    AtomicFile::replace(real, R"({"port": 9012})", 0600);
    // The relative target resolves from config/relayden, two levels up, into dotfiles.
    fs::create_symlink("../../dotfiles/relayden.json", file);
    auto store = storeFor(file, std::make_shared<MemorySecretStore>());
    RelaydenSettings loaded = store.load();
    EXPECT_EQ(loaded.port, 9012);
    loaded.port = 9013;
    EXPECT_EQ(store.save(loaded).settingsWriteError, "");
    // The link itself survives the save with its target text unchanged, while the file it names
    // gets the new port and mode 0600.
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(fs::read_symlink(file), "../../dotfiles/relayden.json");
    EXPECT_EQ(modeOf(real), 0600u);
    EXPECT_EQ(store.load().port, 9013);
    // The dotfiles folder still holds exactly one entry, so no temporary or copy is left beside
    // the real file.
    EXPECT_EQ(std::distance(fs::directory_iterator(real.parent_path()), fs::directory_iterator()), 1);
}

TEST(SettingsFile, UnreadableFileIsNothingStored) {
    // Root ignores permission bits, so the 0000 file would be readable and the check meaningless.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    TempDir dir;
    fs::path file = dir.path() / "settings.v1.json";
    AtomicFile::replace(file, R"({"port": 9004})", 0000);
    // A file the store cannot read gives the default port, 8787.
    EXPECT_EQ(storeFor(file, std::make_shared<MemorySecretStore>()).load().port, 8787);
}

// Folders are searched in order: the first lacks the file, so the second wins over the third. The
// value " sdk-2 " is trimmed, and the numeric "x" is absent from the result.
TEST(SettingsFile, TransportDefaultsComeFromTheFirstResourceFolderThatHasThem) {
    TempDir dir;
    std::vector<fs::path> roots{dir.path() / "bin", dir.path() / "share" / "relayden", dir.path() / "data" / "relayden"};
    for (const auto& root : roots) fs::create_directories(root);
    EXPECT_TRUE(AppSettingsStore::loadTransportDefaults(roots).empty());
    AtomicFile::replace(roots[2] / "RelaydenTransportDefaults.json", R"({"clientVersion": "sdk-9"})", 0644);
    AtomicFile::replace(roots[1] / "RelaydenTransportDefaults.json", R"({"clientVersion": " sdk-2 ", "x": 1})", 0644);
    EXPECT_EQ(AppSettingsStore::loadTransportDefaults(roots), (AppSettingsStore::TransportDefaults{{"clientVersion", "sdk-2"}}));
    // An unreadable resource contributes nothing; the search does not go on past it.
    AtomicFile::replace(roots[1] / "RelaydenTransportDefaults.json", "not json", 0644);
    // An invalid file in the second folder ends the search there, so the third folder's valid file
    // is not used.
    EXPECT_TRUE(AppSettingsStore::loadTransportDefaults(roots).empty());
}
