// The API key against a real Secret Service: gnome-keyring on a D-Bus session of
// this test's own (keyring-session.sh runs each test in a fresh one, with a
// temporary HOME, no display and no service activation). The command-line client
// secret-tool checks what the store wrote, and writes items by hand.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "settings/AppSettingsStore.h"
#include "settings/LibsecretSecretStore.h"
#include "support/AtomicFile.h"
#include "support/Environment.h"

extern char** environ;

using namespace relayden;
namespace fs = std::filesystem;

namespace {

constexpr const char* testKey = "sk-keyring-test-0123456789abcdef";
constexpr const char* keyringPassword = "relayden-test-password";
constexpr const char* account = AppSettingsStore::defaultKeychainAccount;
const std::string current = AppSettingsStore::defaultKeychainService;
const std::string legacy = AppSettingsStore::legacyKeychainService;

struct Ran {
    int status = -1;
    std::string output;
};

// Runs a program with the given standard input, collecting its standard output and error.
Ran run(std::vector<std::string> arguments, const std::string& input = "", bool mergeErrors = false) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (mergeErrors) posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    if (spawned != 0) throw std::runtime_error("cannot start " + arguments[0]);
    if (!input.empty()) (void)!write(in[1], input.data(), input.size());
    close(in[1]);
    Ran ran;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) ran.output.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

Ran secretToolLookup(const std::string& service) { return run({"secret-tool", "lookup", "service", service, "account", account}); }

void secretToolStore(const std::string& service, const std::string& secret) {
    ASSERT_EQ(run({"secret-tool", "store", "--label=stored by hand", "service", service, "account", account}, secret).status, 0);
}

class Keyring : public ::testing::Test {
protected:
    void TearDown() override { stopDaemon(); }

    // gnome-keyring in the foreground, its login keyring created or unlocked with the test password.
    void startDaemon() {
        ASSERT_EQ(daemon_, 0);
        int in[2];
        ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> arguments = {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"};
        std::vector<char*> argv;
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        int spawned = posix_spawnp(&daemon_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        ASSERT_EQ(spawned, 0) << "gnome-keyring-daemon could not be started";
        (void)!write(in[1], keyringPassword, strlen(keyringPassword));
        close(in[1]);
        // Ready once it owns its bus name and answers (a separate process, so this one's libsecret stays fresh).
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                     "/org/freedesktop/secrets", "org.freedesktop.DBus.Peer.Ping"})
                    .status == 0) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        FAIL() << "gnome-keyring never came up on the test bus";
    }

    void stopDaemon() {
        if (daemon_ <= 0) return;
        kill(daemon_, SIGTERM);
        int status = 0;
        waitpid(daemon_, &status, 0);
        daemon_ = 0;
    }

    // The application's store over the real Secret Service and the settings file in the temporary HOME.
    std::unique_ptr<AppSettingsStore> appStore() { return AppSettingsStore::forUser(Environment::fromProcess()); }

    fs::path settingsFile() { return FileSettingsBytesStore::userSettingsPath(Environment::fromProcess()); }

    static RelaydenSettings withKey(std::string key) {
        RelaydenSettings settings;
        settings.relaydenKey = std::move(key);
        return settings;
    }

    pid_t daemon_ = 0;
};

// Locks the default collection through libsecret, as a screen lock or the user would.
void lockDefaultCollection() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_TRUE(service) << (error ? error->message : "");
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_TRUE(collection) << (error ? error->message : "");
    GList* objects = g_list_append(nullptr, collection);
    int locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);
    ASSERT_EQ(locked, 1) << (error ? error->message : "");
}

AppSettingsStoreError::Case resolveError(AppSettingsStore& store, const RelaydenSettings& settings, bool prompt) {
    try {
        store.resolvingRelaydenKey(settings, prompt);
    } catch (const AppSettingsStoreError& error) {
        return error.errorCase();
    }
    ADD_FAILURE() << "the key was resolved";
    return AppSettingsStoreError::Case::missingRelaydenKey;
}

// relayden-silent-bus-name holding a name on the test bus, until destroyed.
class SilentBusName {
public:
    explicit SilentBusName(const std::string& name) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::string program = RELAYDEN_SILENT_BUS_NAME;
        std::string argument = name;
        char* argv[] = {program.data(), argument.data(), nullptr};
        int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        std::string line;
        char c;
        while (spawned == 0 && line != "owned" && read(out[0], &c, 1) == 1) {
            if (c != '\n') line += c;
        }
        close(out[0]);
        if (line != "owned") throw std::runtime_error("could not own " + name);
    }
    ~SilentBusName() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = 0;
};

}  // namespace

TEST_F(Keyring, SavedKeyIsWhatSecretToolLooksUp) {
    startDaemon();
    auto store = appStore();
    auto result = store->save(withKey(std::string("  ") + testKey + "\n"));
    EXPECT_FALSE(result.keyKeptInMemoryOnly);
    EXPECT_EQ(result.settingsWriteError, "");
    Ran lookup = secretToolLookup(current);
    EXPECT_EQ(lookup.status, 0);
    EXPECT_EQ(lookup.output, testKey);
    // The item carries the label and the two attributes, nothing else.
    // secret-tool writes the attributes to standard error.
    Ran search = run({"secret-tool", "search", "--all", "service", current}, "", true);
    EXPECT_NE(search.output.find("label = Relayden API key\n"), std::string::npos) << search.output;
    EXPECT_NE(search.output.find("attribute.service = " + current + "\n"), std::string::npos) << search.output;
    EXPECT_NE(search.output.find(std::string("attribute.account = ") + account + "\n"), std::string::npos);
    std::size_t attributes = 0;
    for (std::size_t at = 0; (at = search.output.find("attribute.", at)) != std::string::npos; ++at) ++attributes;
    EXPECT_EQ(attributes, 2u) << search.output;
    // Never in the settings file.
    auto file = AtomicFile::readRegularFile(settingsFile());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->find(testKey), std::string::npos);
    auto loaded = store->load();
    EXPECT_EQ(loaded.relaydenKey, "");
    EXPECT_TRUE(loaded.keychainRelaydenKeyAvailable);
    EXPECT_EQ(store->resolvingRelaydenKey(loaded, false).relaydenKey, testKey);
}

TEST_F(Keyring, KeyStoredWithSecretToolIsFound) {
    startDaemon();
    secretToolStore(current, testKey);
    auto store = appStore();
    auto loaded = store->load();
    EXPECT_TRUE(loaded.keychainRelaydenKeyAvailable);
    auto resolved = store->resolvingRelaydenKey(loaded, false);
    EXPECT_EQ(resolved.relaydenKey, testKey);
    EXPECT_TRUE(resolved.keychainRelaydenKeyAvailable);
}

TEST_F(Keyring, LockedCollectionNeedsPermissionAndKeepsTheItem) {
    startDaemon();
    auto store = appStore();
    store->save(withKey(testKey));
    lockDefaultCollection();
    EXPECT_EQ(secretToolLookup(current).status, 1);

    auto loaded = store->load();
    EXPECT_TRUE(loaded.keychainRelaydenKeyAvailable);
    for (bool prompt : {false, true}) {
        // Without a display the unlock prompt cannot be answered: still only locked.
        try {
            store->resolvingRelaydenKey(loaded, prompt);
            ADD_FAILURE() << "the key was read from a locked collection";
        } catch (const AppSettingsStoreError& error) {
            EXPECT_EQ(error.errorCase(), AppSettingsStoreError::Case::keychainPermissionRequired) << prompt;
            EXPECT_EQ(std::string(error.what()).find(testKey), std::string::npos);
        }
    }
    // The application's next save, the flag kept, leaves the item where it is.
    loaded.menuBarOnly = true;
    store->save(loaded);
    LibsecretSecretStore secrets;
    EXPECT_EQ(secrets.find(current, account), SecretLookupStatus::locked);
    // A new key cannot go into the locked collection: kept for this run, and the caller told so.
    auto result = store->save(withKey("sk-replacement-key-0123456789"));
    EXPECT_TRUE(result.keyKeptInMemoryOnly);
    EXPECT_EQ(AtomicFile::readRegularFile(settingsFile())->find("sk-replacement"), std::string::npos);
    EXPECT_EQ(secrets.find(current, account), SecretLookupStatus::locked);
}

TEST_F(Keyring, LegacyItemMovesToTheCurrentService) {
    startDaemon();
    secretToolStore(legacy, testKey);
    auto store = appStore();
    auto loaded = store->load();
    EXPECT_TRUE(loaded.keychainRelaydenKeyAvailable);
    EXPECT_EQ(store->resolvingRelaydenKey(loaded, false).relaydenKey, testKey);
    EXPECT_EQ(secretToolLookup(current).output, testKey);
    EXPECT_NE(secretToolLookup(legacy).status, 0);
}

TEST_F(Keyring, ClearingRemovesTheItem) {
    startDaemon();
    secretToolStore(legacy, "legacy-key-0123456789");
    auto store = appStore();
    store->save(withKey(testKey));
    EXPECT_NE(secretToolLookup(legacy).status, 0);  // a saved key replaces the legacy one
    RelaydenSettings cleared;
    cleared.keychainRelaydenKeyAvailable = false;
    store->save(cleared);
    EXPECT_NE(secretToolLookup(current).status, 0);
    EXPECT_FALSE(store->load().keychainRelaydenKeyAvailable);
}

TEST_F(Keyring, WithoutASecretServiceTheKeyIsKeptInMemoryOnly) {
    auto store = appStore();
    auto loaded = store->load();
    EXPECT_FALSE(loaded.keychainRelaydenKeyAvailable);
    loaded.relaydenKey = testKey;
    auto result = store->save(loaded);
    EXPECT_TRUE(result.keyKeptInMemoryOnly);
    EXPECT_EQ(result.settingsWriteError, "");
    auto file = AtomicFile::readRegularFile(settingsFile());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->find(testKey), std::string::npos);
    RelaydenSettings forgotten = loaded;
    forgotten.relaydenKey.clear();
    forgotten.keychainRelaydenKeyAvailable = true;
    EXPECT_EQ(store->resolvingRelaydenKey(forgotten, true).relaydenKey, testKey);
}

TEST_F(Keyring, WithoutAnySessionBusNothingHangsOrFails) {
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/relayden-test-bus", 1);
    auto store = appStore();
    auto loaded = store->load();
    EXPECT_FALSE(loaded.keychainRelaydenKeyAvailable);
    loaded.relaydenKey = testKey;
    EXPECT_TRUE(store->save(loaded).keyKeptInMemoryOnly);
}

TEST_F(Keyring, KeyringThatComesUpLateKeepsItsKey) {
    // A key saved in an earlier session.
    startDaemon();
    secretToolStore(current, testKey);
    stopDaemon();
    // At login the keyring is not up yet: not there, which is not "no key".
    auto store = appStore();
    auto loaded = store->load();
    EXPECT_FALSE(loaded.keychainRelaydenKeyAvailable);
    EXPECT_EQ(resolveError(*store, loaded, false), AppSettingsStoreError::Case::secretServiceUnavailable);
    startDaemon();
    loaded.menuBarOnly = true;
    store->save(loaded);
    EXPECT_EQ(secretToolLookup(current).output, testKey);
    EXPECT_TRUE(store->load().keychainRelaydenKeyAvailable);
    // The settings loaded before it came up resolve now, without a prompt.
    EXPECT_EQ(store->resolvingRelaydenKey(loaded, false).relaydenKey, testKey);
}

TEST_F(Keyring, KeyringRestartedWhileRunning) {
    startDaemon();
    auto store = appStore();
    store->save(withKey(testKey));
    stopDaemon();
    RelaydenSettings flagged;
    flagged.keychainRelaydenKeyAvailable = true;
    EXPECT_EQ(resolveError(*store, flagged, false), AppSettingsStoreError::Case::secretServiceUnavailable);
    startDaemon();
    EXPECT_TRUE(store->load().keychainRelaydenKeyAvailable);
    EXPECT_EQ(store->resolvingRelaydenKey(flagged, false).relaydenKey, testKey);
    store->save(withKey("sk-second-key-0123456789"));
    EXPECT_EQ(secretToolLookup(current).output, "sk-second-key-0123456789");
}

TEST_F(Keyring, QuittingEndsACallToASecretServiceThatNeverAnswers) {
    SilentBusName silent("org.freedesktop.secrets");
    auto store = appStore();
    RelaydenSettings flagged;
    flagged.keychainRelaydenKeyAvailable = true;
    auto resolution = std::async(std::launch::async, [&] { return resolveError(*store, flagged, true); });
    EXPECT_EQ(resolution.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    store->cancelSecretServiceCalls();
    ASSERT_EQ(resolution.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the call was not cancelled";
    EXPECT_EQ(resolution.get(), AppSettingsStoreError::Case::secretServiceUnavailable);
    // Later calls do not wait either, and nothing is deleted on the strength of them.
    auto later = std::async(std::launch::async, [&] {
        flagged.menuBarOnly = true;
        return store->save(flagged).settingsWriteError + store->load().relaydenKey;
    });
    ASSERT_EQ(later.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(later.get(), "");
}
