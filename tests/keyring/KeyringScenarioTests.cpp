// The API key against a real Secret Service: gnome-keyring on a D-Bus session of
// this test's own (keyring-session.sh runs each test in a fresh one, with a
// temporary HOME, no display and no service activation). The command-line client
// secret-tool checks what the store wrote, and writes items by hand.

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "KeyringTestSupport.h"
#include "settings/AppSettingsStore.h"
#include "settings/LibsecretSecretStore.h"
#include "support/AtomicFile.h"
#include "support/Environment.h"

using namespace relayden;
using namespace relayden::keyringtest;
namespace fs = std::filesystem;

namespace {

constexpr const char* testKey = "sk-keyring-test-0123456789abcdef";
constexpr const char* account = AppSettingsStore::defaultKeychainAccount;
const std::string current = AppSettingsStore::defaultKeychainService;
const std::string legacy = AppSettingsStore::legacyKeychainService;

Ran secretToolLookup(const std::string& service) { return run({"secret-tool", "lookup", "service", service, "account", account}); }

void secretToolStore(const std::string& service, const std::string& secret) {
    ASSERT_EQ(run({"secret-tool", "store", "--label=stored by hand", "service", service, "account", account}, secret).status, 0);
}

class Keyring : public ::testing::Test {
protected:
    void startDaemon() { daemon_.start(); }
    void stopDaemon() { daemon_.stop(); }

    // The application's store over the real Secret Service and the settings file in the temporary HOME.
    std::unique_ptr<AppSettingsStore> appStore() { return AppSettingsStore::forUser(Environment::fromProcess()); }

    fs::path settingsFile() { return FileSettingsBytesStore::userSettingsPath(Environment::fromProcess()); }

    static RelaydenSettings withKey(std::string key) {
        RelaydenSettings settings;
        settings.relaydenKey = std::move(key);
        return settings;
    }

    KeyringDaemon daemon_;
};

AppSettingsStoreError::Case resolveError(AppSettingsStore& store, const RelaydenSettings& settings, bool prompt) {
    try {
        store.resolvingRelaydenKey(settings, prompt);
    } catch (const AppSettingsStoreError& error) {
        return error.errorCase();
    }
    ADD_FAILURE() << "the key was resolved";
    return AppSettingsStoreError::Case::missingRelaydenKey;
}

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

// A Secret Service that owns its bus name and never answers (a stopped daemon): the
// settings the application starts with come without it.
TEST_F(Keyring, TheLocalSettingsNeverWaitForASecretServiceThatDoesNotAnswer) {
    SilentBusName silent("org.freedesktop.secrets");
    auto store = appStore();
    RelaydenSettings flagged;  // a key saved before: the save leaves the Secret Service alone
    flagged.keychainRelaydenKeyAvailable = true;
    store->save(flagged);
    auto local = std::async(std::launch::async, [&] { return store->loadLocal(); });
    ASSERT_EQ(local.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(local.get().keyMayBeSaved);
    EXPECT_EQ(silent.calls(), 0);
}

// A stopped daemon lets a write's call time out (D-Bus's 25 s): no refusal, since the
// daemon stores the key once it resumes; so the write says it got no answer.
TEST_F(Keyring, AWriteAStoppedKeyringLetsTimeOutIsStoredOnceItResumes) {
    startDaemon();
    LibsecretSecretStore secrets;
    ASSERT_EQ(secrets.read(current, account, false).status, SecretLookupStatus::notFound);
    daemon_.pause();
    auto written = std::async(std::launch::async, [&] { return secrets.write(current, account, testKey); });
    EXPECT_EQ(written.get(), SecretWriteStatus::noAnswer);
    daemon_.resume();
    EXPECT_EQ(secretToolLookup(current).output, testKey);
    EXPECT_TRUE(daemon_.alive());
}

// gnome-keyring ends while its prompt is open (the unlock's, or the one a save into the
// locked collection raises): the call waiting on it ends too, and says so.
TEST_F(Keyring, ACallWaitingOnThePromptOfAKeyringThatEndsEnds) {
    enum class Call { unlock, save };
    for (Call call : {Call::unlock, Call::save}) {
        SCOPED_TRACE(call == Call::unlock ? "unlock" : "save");
        startDaemon();
        auto store = appStore();
        store->save(withKey(testKey));
        lockDefaultCollection();
        SilentBusName prompter("org.gnome.keyring.SystemPrompter");
        RelaydenSettings flagged;
        flagged.keychainRelaydenKeyAvailable = true;
        std::future<void> waiting = std::async(std::launch::async, [&] {
            if (call == Call::unlock) {
                EXPECT_EQ(resolveError(*store, flagged, true), AppSettingsStoreError::Case::secretServiceUnavailable);
            } else {
                auto saved = store->save(withKey("sk-typed-during-the-prompt-0123"));
                EXPECT_TRUE(saved.keyKeptInMemoryOnly);
                EXPECT_EQ(saved.settingsWriteError, "");
            }
        });
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (prompter.calls() == 0 && std::chrono::steady_clock::now() < deadline) {
            ASSERT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        }
        ASSERT_GT(prompter.calls(), 0) << "no prompt was raised";
        EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        stopDaemon();
        ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        waiting.get();
        // A keyring that comes back serves the next call.
        startDaemon();
        EXPECT_EQ(LibsecretSecretStore().find(current, account), SecretLookupStatus::found);
        stopDaemon();
    }
}
