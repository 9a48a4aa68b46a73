// The key from one launch to the next, the model over the real settings store (the
// settings folder and the keyring in memory): the key typed last is the key the next
// launch uses, or the next launch says it was not stored; and what the next launch shows
// before the keyring answers follows what the keyring is known to hold.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppModelFakes.h"
#include "app/model/AppTexts.h"
#include "app/ui/KeyEntry.h"

namespace relayden::testing {
namespace {

using KeyState = RelaydenAppModel::KeyState;

constexpr const char* olderKey = "key_saved_before_0123456";
constexpr const char* typedKey = "key_typed_last_0123456789";

enum class Before { nothing, keySaved, keyKeptForOneRunThenOneByHand };
enum class Keyring { answers, frozen, absent };
enum class User { typesKey, changesSetting, nothing };

// What lasts from one launch to the next: the settings folder and the keyring. Each launch
// is a process of its own, with its own connection to the keyring.
struct Desk {
    std::shared_ptr<MemorySettingsBytesStore> folder = std::make_shared<MemorySettingsBytesStore>();
    std::shared_ptr<MemorySecretStore> keyring = std::make_shared<MemorySecretStore>();
    PortRun ports{1, 0};
    FakeServices fakes;
    std::vector<std::shared_ptr<FreezableKeyring>> connections;
    std::shared_ptr<RealStore> store;

    ~Desk() {
        // The calls of launches that quit meanwhile end now, on stores no launch reads any more.
        for (auto& connection : connections) connection->thaw();
    }
    std::unique_ptr<RelaydenAppModel> launch(bool frozen, const AppModelConfig& config) {
        auto connection = std::make_shared<FreezableKeyring>(keyring);
        if (frozen) connection->freeze();
        connections.push_back(connection);
        store = std::make_shared<RealStore>(folder, connection, ports.first());
        AppModelServices services = fakes.services();
        services.store = store;
        return std::make_unique<RelaydenAppModel>(services, config);
    }
    // A run before this one saved a key: in the keyring, and settings beside it.
    void saveKey(const char* key) {
        RelaydenSettings settings;
        settings.relaydenKey = key;
        RealStore before(folder, keyring, ports.first());
        before.saveKey(settings);
        before.saveSettingsFile(settings);
    }
};

void quit(RelaydenAppModel& model) {
    QSignalSpy finished(&model, &RelaydenAppModel::shutdownFinished);
    model.shutdown();
    ASSERT_TRUE(spinUntil([&] { return finished.count() == 1; }));
}

TEST(KeyAcrossLaunches, TheKeyTypedLastIsUsedOrTheNextLaunchSaysItWasNotStored) {
    struct Row {
        const char* name;
        Before before;
        Keyring keyring;
        User user;
        bool quitsBeforeTheKeyringAnswers;
        // The next launch, its keyring silent at first: whether it waits for the keyring
        // (a key may be saved) rather than offering the key field, and says the key typed
        // last was not stored.
        bool nextWaits;
        bool told;
        // Once its keyring answers: the key state and the key it uses.
        KeyState state;
        std::string key;
    };
    const Row rows[] = {
        {"a key saved before; a new one typed", Before::keySaved, Keyring::answers, User::typesKey, false, true, false,
         KeyState::Ready, typedKey},
        {"a key saved before; nothing done", Before::keySaved, Keyring::answers, User::nothing, false, true, false,
         KeyState::Ready, olderKey},
        {"a key saved before; a new one typed while the keyring is frozen, and the run quits", Before::keySaved,
         Keyring::frozen, User::typesKey, true, true, true, KeyState::KeyLocked, ""},
        {"a key saved before; a new one typed while the keyring is frozen, which then answers", Before::keySaved,
         Keyring::frozen, User::typesKey, false, true, false, KeyState::Ready, typedKey},
        {"a key saved before; a setting changed while the keyring is frozen, and the run quits", Before::keySaved,
         Keyring::frozen, User::changesSetting, true, true, false, KeyState::Ready, olderKey},
        {"nothing saved; no keyring, a setting changed", Before::nothing, Keyring::absent, User::changesSetting, true,
         false, false, KeyState::NoKey, ""},
        {"nothing saved; no keyring, a key typed for that run only", Before::nothing, Keyring::absent, User::typesKey,
         true, false, false, KeyState::NoKey, ""},
        {"nothing saved; an empty keyring, a setting changed", Before::nothing, Keyring::answers, User::changesSetting,
         false, false, false, KeyState::NoKey, ""},
        {"nothing saved; an empty keyring, a key typed", Before::nothing, Keyring::answers, User::typesKey, false, true,
         false, KeyState::Ready, typedKey},
        {"nothing saved; a key typed while the keyring is frozen, and the run quits", Before::nothing, Keyring::frozen,
         User::typesKey, true, false, true, KeyState::NoKey, ""},
        {"a key kept for one run only, then one stored by hand; the keyring answers, nothing done",
         Before::keyKeptForOneRunThenOneByHand, Keyring::answers, User::nothing, false, true, false, KeyState::Ready,
         olderKey},
    };
    AppModelConfig config;
    config.keyringAnswerLimit = std::chrono::milliseconds(50);
    config.keyringRetryFirst = std::chrono::milliseconds(10);
    config.keyringRetryLongest = std::chrono::milliseconds(20);
    config.keyringWaitLimit = std::chrono::minutes(10);
    // The settings file's saves are awaited before each quit; the keyring's may never end.
    config.storeDrainLimit = std::chrono::milliseconds(50);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Desk desk;
        if (row.before == Before::keySaved) desk.saveKey(olderKey);
        if (row.before == Before::keyKeptForOneRunThenOneByHand) {
            desk.keyring->setAvailable(false);
            desk.saveKey("key_kept_for_one_run_0123");
            desk.keyring->setAvailable(true);
            desk.keyring->put(AppSettingsStore::defaultKeychainService, AppSettingsStore::defaultKeychainAccount,
                              olderKey);
        }

        {  // The run.
            desk.keyring->setAvailable(row.keyring != Keyring::absent);
            auto run = desk.launch(row.keyring == Keyring::frozen, config);
            run->startServerIfReady();
            if (row.keyring != Keyring::frozen) {
                ASSERT_TRUE(settle(*run));
            }
            if (row.user == User::typesKey) {
                ASSERT_TRUE(KeyEntry::save(*run, QString::fromUtf8(typedKey)));
                EXPECT_EQ(run->settingsSnapshot()->read().relaydenKey, typedKey);
            }
            if (row.user == User::changesSetting) run->setMenuBarOnly(true);
            if (row.user != User::nothing) {
                ASSERT_TRUE(spinUntil([&] { return desk.store->fileSaves > 0; }));
            }
            if (!row.quitsBeforeTheKeyringAnswers) {
                desk.connections.back()->thaw();
                ASSERT_TRUE(settle(*run));
            }
            quit(*run);
        }

        // The next launch.
        desk.keyring->setAvailable(true);
        auto next = desk.launch(true, config);
        const std::string told = row.told ? AppTexts::keyOfLastRunNotStored() : "";
        EXPECT_EQ(next->lastErrorText().toStdString(), told);
        next->startServerIfReady();
        EXPECT_EQ(next->waitingForKeyring(), row.nextWaits);
        EXPECT_EQ(next->keyState(), row.nextWaits ? KeyState::KeyLocked : KeyState::NoKey);
        desk.connections.back()->thaw();
        ASSERT_TRUE(settle(*next));
        EXPECT_EQ(next->keyState(), row.state);
        EXPECT_EQ(next->settingsSnapshot()->read().relaydenKey, row.key);
        EXPECT_EQ(next->isRunning(), row.state != KeyState::NoKey);
        EXPECT_EQ(next->lastErrorText().toStdString(), told);
        if (row.state == KeyState::KeyLocked) {
            // The older key, once the user asks for it.
            next->startServer(true, true);
            ASSERT_TRUE(settle(*next));
            EXPECT_EQ(next->keyState(), KeyState::Ready);
            EXPECT_EQ(next->settingsSnapshot()->read().relaydenKey, olderKey);
        }
        next.reset();
        EXPECT_FALSE(desk.launch(false, config)->hasLastError());  // told once
    }
}

}  // namespace
}  // namespace relayden::testing
