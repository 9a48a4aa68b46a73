// The key from one launch to the next, the model over the real settings store (the
// settings folder and the keyring in memory): the key typed last is the key the next
// launch uses, or every launch says it was not stored until the user acts on it; a save
// that did not store its key proves nothing about what the keyring holds; and what the
// next launch shows before the keyring answers follows what the keyring is known to hold.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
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
// The keyring during the run.
enum class Keyring {
    answers,
    frozen,               // stopped (SIGSTOP) from the launch on
    freezesAfterLaunch,   // answers the launch's read, then stopped
    silentAfterLaunch,    // answers the launch's read, then stopped past its calls' time-out
    goesAfterLaunch,      // answers the launch's read, then the Secret Service goes (a logout)
    absent,
};
enum class User { typesKey, changesSetting, nothing };
enum class End {
    afterTheKeyringAnswers,  // resumed first where it was stopped
    quits,                   // while a stopped keyring holds up what the run asked of it
    quitsAndTheKeyringStoresTheKeyLater,  // resumed after the quit: the save it held goes through
};
// What the user does at the next launch.
enum class Then { unlocks, dismisses, nothing };

// A launch's view of the settings folder: once the launch has quit, what it still had
// under way in a stopped keyring ends on a folder it no longer writes, as a process gone.
class LaunchFolder : public SettingsBytesStore {
public:
    explicit LaunchFolder(std::shared_ptr<SettingsBytesStore> folder) : folder_(std::move(folder)) {}
    void departed() { gone_ = true; }
    std::optional<std::string> readBytes() override { return folder_->readBytes(); }
    void writeBytes(std::string_view bytes) override {
        if (!gone_) folder_->writeBytes(bytes);
    }
    std::string keepCopy(std::string_view bytes) override { return gone_ ? std::string() : folder_->keepCopy(bytes); }
    void writeMark(Mark mark, std::optional<std::string_view> text) override {
        if (!gone_) folder_->writeMark(mark, text);
    }
    std::optional<std::string> readMark(Mark mark) override { return folder_->readMark(mark); }

private:
    std::shared_ptr<SettingsBytesStore> folder_;
    std::atomic<bool> gone_{false};
};

// What lasts from one launch to the next: the settings folder and the keyring. Each launch
// is a process of its own, with its own connection to the keyring.
struct Desk {
    std::shared_ptr<MemorySettingsBytesStore> folder = std::make_shared<MemorySettingsBytesStore>();
    std::shared_ptr<MemorySecretStore> keyring = std::make_shared<MemorySecretStore>();
    PortRun ports{1, 0};
    FakeServices fakes;
    std::vector<std::shared_ptr<FreezableKeyring>> connections;
    std::vector<std::shared_ptr<LaunchFolder>> views;
    std::shared_ptr<RealStore> store;

    ~Desk() {
        // The calls of launches that quit meanwhile end now, on stores no launch reads any more.
        keyring->setSilent(false);
        for (auto& connection : connections) connection->thaw();
    }
    std::unique_ptr<RelaydenAppModel> launch(bool frozen, const AppModelConfig& config) {
        auto connection = std::make_shared<FreezableKeyring>(keyring);
        if (frozen) connection->freeze();
        connections.push_back(connection);
        views.push_back(std::make_shared<LaunchFolder>(folder));
        store = std::make_shared<RealStore>(views.back(), connection, ports.first());
        AppModelServices services = fakes.services();
        services.store = store;
        return std::make_unique<RelaydenAppModel>(services, config);
    }
    // The launch quits, and its process is gone.
    void quit(std::unique_ptr<RelaydenAppModel>& model) {
        QSignalSpy finished(model.get(), &RelaydenAppModel::shutdownFinished);
        model->shutdown();
        ASSERT_TRUE(spinUntil([&] { return finished.count() == 1; }));
        model.reset();
        views.back()->departed();
    }
    // A run before this one saved a key, as the application does: in the keyring, and settings beside it.
    void saveKey(const char* key) {
        RelaydenSettings settings;
        settings.relaydenKey = key;
        RealStore before(folder, keyring, ports.first());
        before.keySaveAsked(key);
        before.saveKey(settings);
        before.saveSettingsFile(settings);
    }
    std::string keyInKeyring() const {
        auto item = keyring->item(AppSettingsStore::defaultKeychainService, AppSettingsStore::defaultKeychainAccount);
        return item ? item->secret : std::string();
    }
};

TEST(KeyAcrossLaunches, TheKeyTypedLastIsUsedOrEveryLaunchSaysItWasNotStoredUntilTheUserActs) {
    struct Row {
        const char* name;
        Before before;
        Keyring keyring;
        User user;
        End end;
        // The next launch, its keyring silent at first: whether it waits for the keyring
        // (a key may be saved) rather than offering the key field; once its keyring answers,
        // whether it says the key typed last was not stored, the key state and the key it uses.
        bool nextWaits;
        bool told;
        KeyState state;
        std::string key;
        Then then;
    };
    const Row rows[] = {
        {"a key saved before; a new one typed", Before::keySaved, Keyring::answers, User::typesKey,
         End::afterTheKeyringAnswers, true, false, KeyState::Ready, typedKey, Then::nothing},
        {"a key saved before; nothing done", Before::keySaved, Keyring::answers, User::nothing,
         End::afterTheKeyringAnswers, true, false, KeyState::Ready, olderKey, Then::nothing},
        {"a key saved before; a new one typed while the keyring is frozen, and the run quits; Unlock Key",
         Before::keySaved, Keyring::frozen, User::typesKey, End::quits, true, true, KeyState::KeyLocked, "",
         Then::unlocks},
        {"a key saved before; a new one typed while the keyring is frozen, and the run quits; the told launch ends "
         "without acting",
         Before::keySaved, Keyring::frozen, User::typesKey, End::quits, true, true, KeyState::KeyLocked, "",
         Then::nothing},
        {"a key saved before; a new one typed while the keyring is frozen, and the run quits; the notice dismissed",
         Before::keySaved, Keyring::frozen, User::typesKey, End::quits, true, true, KeyState::KeyLocked, "",
         Then::dismisses},
        {"a key saved before; a new one typed while the keyring is frozen, which then answers", Before::keySaved,
         Keyring::frozen, User::typesKey, End::afterTheKeyringAnswers, true, false, KeyState::Ready, typedKey,
         Then::nothing},
        {"a key saved before; a setting changed while the keyring is frozen, and the run quits", Before::keySaved,
         Keyring::frozen, User::changesSetting, End::quits, true, false, KeyState::Ready, olderKey, Then::nothing},
        {"a key saved before; a new one typed as the Secret Service goes, so the save fails", Before::keySaved,
         Keyring::goesAfterLaunch, User::typesKey, End::afterTheKeyringAnswers, true, true, KeyState::KeyLocked, "",
         Then::unlocks},
        {"a key saved before; no keyring, a key typed for that run only, then the keyring with the older key",
         Before::keySaved, Keyring::absent, User::typesKey, End::quits, true, true, KeyState::KeyLocked, "",
         Then::unlocks},
        {"a key saved before; a new one typed while the keyring is frozen after the launch, and the run quits; the "
         "keyring stores it after the quit",
         Before::keySaved, Keyring::freezesAfterLaunch, User::typesKey, End::quitsAndTheKeyringStoresTheKeyLater, true,
         false, KeyState::Ready, typedKey, Then::nothing},
        {"a key saved before; a new one typed while the keyring is silent past its time-out, which then answers",
         Before::keySaved, Keyring::silentAfterLaunch, User::typesKey, End::afterTheKeyringAnswers, true, false,
         KeyState::Ready, typedKey, Then::nothing},
        {"a key saved before; a new one typed while the keyring is silent past its time-out, and the run quits; the "
         "keyring stores it when it resumes",
         Before::keySaved, Keyring::silentAfterLaunch, User::typesKey, End::quitsAndTheKeyringStoresTheKeyLater, true,
         false, KeyState::Ready, typedKey, Then::nothing},
        {"nothing saved; no keyring, a setting changed", Before::nothing, Keyring::absent, User::changesSetting,
         End::quits, false, false, KeyState::NoKey, "", Then::nothing},
        {"nothing saved; no keyring, a key typed for that run only", Before::nothing, Keyring::absent, User::typesKey,
         End::quits, false, true, KeyState::NoKey, "", Then::nothing},
        {"nothing saved; an empty keyring, a setting changed", Before::nothing, Keyring::answers, User::changesSetting,
         End::afterTheKeyringAnswers, false, false, KeyState::NoKey, "", Then::nothing},
        {"nothing saved; an empty keyring, a key typed", Before::nothing, Keyring::answers, User::typesKey,
         End::afterTheKeyringAnswers, true, false, KeyState::Ready, typedKey, Then::nothing},
        {"nothing saved; a key typed while the keyring is frozen, and the run quits; the notice dismissed",
         Before::nothing, Keyring::frozen, User::typesKey, End::quits, false, true, KeyState::NoKey, "",
         Then::dismisses},
        {"a key kept for one run only, then one stored by hand; the keyring answers, nothing done",
         Before::keyKeptForOneRunThenOneByHand, Keyring::answers, User::nothing, End::afterTheKeyringAnswers, true,
         true, KeyState::KeyLocked, "", Then::unlocks},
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
            FreezableKeyring& connection = *desk.connections.back();
            run->startServerIfReady();
            if (row.keyring != Keyring::frozen) {
                ASSERT_TRUE(settle(*run));
            }
            if (row.keyring == Keyring::freezesAfterLaunch) connection.freeze();
            if (row.keyring == Keyring::silentAfterLaunch) desk.keyring->setSilent(true);
            if (row.keyring == Keyring::goesAfterLaunch) desk.keyring->setAvailable(false);
            if (row.user == User::typesKey) {
                ASSERT_TRUE(KeyEntry::save(*run, QString::fromUtf8(typedKey)));
                EXPECT_EQ(run->settingsSnapshot()->read().relaydenKey, typedKey);
            }
            if (row.user == User::changesSetting) run->setMenuBarOnly(true);
            if (row.user != User::nothing) {
                ASSERT_TRUE(spinUntil([&] { return desk.store->fileSaves > 0; }));
            }
            if (row.keyring == Keyring::freezesAfterLaunch) {
                ASSERT_TRUE(spinUntil([&] { return connection.held() == 1; }));
            }
            if (row.keyring == Keyring::silentAfterLaunch) {
                // Past the keyring's time-out the save waits on, and says so: nothing claims the key is not stored.
                ASSERT_TRUE(spinUntil([&] { return desk.keyring->unanswered() >= 2 && !run->isCheckingSDK(); }));
                EXPECT_EQ(run->keyHealthText().toStdString(), AppTexts::keyBeingStored());
                EXPECT_FALSE(run->keyKeptInMemoryOnly());
                EXPECT_FALSE(desk.folder->hasMark(SettingsBytesStore::Mark::noKeyStored));
            }
            if (row.end == End::afterTheKeyringAnswers) {
                connection.thaw();
                desk.keyring->setSilent(false);
                ASSERT_TRUE(settle(*run));
            }
            desk.quit(run);
            if (row.end == End::quitsAndTheKeyringStoresTheKeyLater) {
                connection.thaw();
                desk.keyring->setSilent(false);
                ASSERT_TRUE(spinUntil([&] { return desk.keyInKeyring() == typedKey; }));
            }
        }

        // The next launch.
        desk.keyring->setAvailable(true);
        auto next = desk.launch(true, config);
        next->startServerIfReady();
        EXPECT_EQ(next->waitingForKeyring(), row.nextWaits);
        EXPECT_EQ(next->keyState(), row.nextWaits ? KeyState::KeyLocked : KeyState::NoKey);
        EXPECT_FALSE(next->hasLastError());  // nothing is told before the keyring answers
        desk.connections.back()->thaw();
        ASSERT_TRUE(settle(*next));
        EXPECT_EQ(next->keyState(), row.state);
        EXPECT_EQ(next->settingsSnapshot()->read().relaydenKey, row.key);
        EXPECT_EQ(next->isRunning(), row.state != KeyState::NoKey);
        const std::string told = !row.told                          ? ""
                                 : row.state == KeyState::KeyLocked ? AppTexts::keyOfLastRunNotStoredOlderKeyHeld()
                                                                    : AppTexts::keyOfLastRunNotStored();
        EXPECT_EQ(next->lastErrorText().toStdString(), told);
        EXPECT_EQ(next->keyOfLastRunNotStored(), row.told);
        if (row.then == Then::unlocks) {
            // The older key, once the user asks for it.
            next->startServer(true, true);
            ASSERT_TRUE(settle(*next));
            EXPECT_EQ(next->keyState(), KeyState::Ready);
            EXPECT_EQ(next->settingsSnapshot()->read().relaydenKey, olderKey);
        }
        if (row.then == Then::dismisses) {
            next->dismissError();
            EXPECT_EQ(next->keyState(), row.state);
        }
        if (row.then != Then::nothing) {
            EXPECT_FALSE(next->hasLastError());
            EXPECT_FALSE(next->keyOfLastRunNotStored());
        }
        desk.quit(next);

        // The launch after: told again unless the user acted, and then the older key without a word.
        auto after = desk.launch(false, config);
        ASSERT_TRUE(launch(*after));
        const bool toldAgain = row.told && row.then == Then::nothing;
        const bool olderKeyTaken = row.state == KeyState::KeyLocked && !toldAgain;
        EXPECT_EQ(after->keyOfLastRunNotStored(), toldAgain);
        EXPECT_EQ(after->lastErrorText().toStdString(), toldAgain ? told : "");
        EXPECT_EQ(after->keyState(), olderKeyTaken ? KeyState::Ready : row.state);
        EXPECT_EQ(after->settingsSnapshot()->read().relaydenKey, olderKeyTaken ? olderKey : row.key);
    }
}

}  // namespace
}  // namespace relayden::testing
