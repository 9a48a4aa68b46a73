// The model over the real settings store and a real Secret Service (gnome-keyring
// on a D-Bus session of each test's own, no display): the saved key at launch,
// a keyring that starts after the application or is stopped, none at all, quitting
// with the unlock prompt open, and a declined unlock. A silent prompter stands where the
// keyring's prompt would show: every prompt counts, and none is ever answered.
// GLib's headers first: Qt's "signals" keyword would break them.
#include "KeyringTestSupport.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "AppModelFakes.h"
#include "app/model/AppTexts.h"
#include "app/model/SystemServices.h"
#include "app/ui/KeyEntry.h"
#include "settings/LibsecretSecretStore.h"
#include "testlib/LoopbackHTTP.h"
#include "testlib/PortHelpers.h"

namespace relayden::testing {
namespace {

using namespace relayden::keyringtest;
using KeyState = RelaydenAppModel::KeyState;

constexpr const char* key = "key_keyring_path_0123456789";
constexpr const char* prompterName = "org.gnome.keyring.SystemPrompter";

// The real store, counting the key reads the model asks of it.
class CountedStore : public SettingsStoreService {
public:
    CountedStore() : SettingsStoreService(AppSettingsStore::forUser(Environment::fromProcess())) {}
    RelaydenSettings resolvingRelaydenKey(const RelaydenSettings& settings, bool allowUserPrompt) override {
        ++reads;
        return SettingsStoreService::resolvingRelaydenKey(settings, allowUserPrompt);
    }
    std::atomic<int> reads{0};
};

class AppModelKeyring : public ::testing::Test {
protected:
    AppModelKeyring() { ::setenv("RELAYDEN_PORT", std::to_string(ports_.first()).c_str(), 1); }

    // The fakes' harness checks a request's key as the real one does. store_ is the last model's.
    std::unique_ptr<RelaydenAppModel> makeModel(AppModelConfig config = {}) {
        AppModelServices services = fakes_.services();
        store_ = std::make_shared<CountedStore>();
        services.store = store_;
        return std::make_unique<RelaydenAppModel>(services, config);
    }
    // As a user who saved the key in an earlier run: in the keyring, and a settings file.
    void saveKeyThroughTheApplication() {
        auto model = makeModel();
        model->setRelaydenKey(std::string(key));
        model->saveSettings();
        ASSERT_TRUE(settle(*model));
        ASSERT_FALSE(model->hasLastError()) << model->lastErrorText().toStdString();
    }
    static void saveKeyByHand() {
        ASSERT_EQ(run({"secret-tool", "store", "--label=Relayden", "service", RelaydenBrand::applicationID, "account",
                       "relayden-key"},
                      key)
                      .status,
                  0);
    }
    // A chat request with the placeholder key that the installers write into agents' configurations.
    static LoopbackAnswer request(const RelaydenAppModel& model) {
        std::string body = R"({"model":"composer-2.5","messages":[{"role":"user","content":"hi"}]})";
        return httpExchange(model.settings().port,
                            httpRequestText("POST", "/v1/chat/completions", body,
                                            {{"Content-Type", "application/json"}, {"Authorization", "Bearer nimbus-quart"}}));
    }

    PortRun ports_{1, 0};
    FakeServices fakes_;
    KeyringDaemon daemon_;
    std::shared_ptr<CountedStore> store_;
};

TEST_F(AppModelKeyring, LaunchReadsAnUnlockedKeyWithoutAPrompt) {
    daemon_.start();
    saveKeyByHand();
    SilentBusName prompter(prompterName);
    auto model = makeModel();
    ASSERT_TRUE(launch(*model));
    EXPECT_EQ(model->keyState(), KeyState::Ready);
    ASSERT_TRUE(model->isRunning()) << model->lastErrorText().toStdString();
    EXPECT_EQ(model->statusText().toStdString(), AppTexts::listeningOn(model->settings().baseURL()));
    EXPECT_EQ(request(*model).status, 200);
    EXPECT_EQ(prompter.calls(), 0);
}

TEST_F(AppModelKeyring, LaunchLeavesALockedKeyLockedWithoutAPrompt) {
    daemon_.start();
    saveKeyByHand();
    lockDefaultCollection();
    SilentBusName prompter(prompterName);
    auto model = makeModel();
    for (int appearance = 0; appearance < 2; ++appearance) {  // the launch, then the window appearing
        ASSERT_TRUE(launch(*model));
        EXPECT_EQ(model->keyState(), KeyState::KeyLocked);
        ASSERT_TRUE(model->isRunning()) << model->lastErrorText().toStdString();
        LoopbackAnswer answer = request(*model);
        EXPECT_EQ(answer.status, 401);
        EXPECT_NE(answer.body.find("keychain_locked"), std::string::npos) << answer.body;
    }
    EXPECT_EQ(prompter.calls(), 0);
}

TEST_F(AppModelKeyring, AKeyringThatStartsLaterIsReadWithoutTheUser) {
    daemon_.start();
    saveKeyThroughTheApplication();
    daemon_.stop();
    SilentBusName prompter(prompterName);
    auto model = makeModel();
    ASSERT_TRUE(launch(*model));
    // Not "no key": the key counts as saved and locked, and the status line says what it waits for.
    EXPECT_EQ(model->keyState(), KeyState::KeyLocked);
    EXPECT_TRUE(model->waitingForKeyring());
    ASSERT_TRUE(model->isRunning());
    EXPECT_EQ(model->statusText().toStdString(), AppTexts::listeningWaitingForKeyStore(model->settings().baseURL()));
    EXPECT_EQ(request(*model).status, 401);

    // Asked again, and still no keyring.
    ASSERT_TRUE(spinUntil([&] { return store_->reads >= 2 && !model->storeCallsPending(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(model->waitingForKeyring());
    daemon_.start();
    ASSERT_TRUE(spinUntil([&] { return model->keyState() == KeyState::Ready; }, std::chrono::seconds(30)))
        << model->statusText().toStdString();
    EXPECT_FALSE(model->waitingForKeyring());
    EXPECT_EQ(model->statusText().toStdString(), AppTexts::listeningOn(model->settings().baseURL()));
    EXPECT_EQ(request(*model).status, 200);
    EXPECT_EQ(prompter.calls(), 0);
}

// No Secret Service on the bus and none to start: a run keeps the key for that run
// only. Its settings file is then no sign of a saved key: the next launch offers the
// key field at once, with no wait and no locked key, and a keyring that comes later
// (with a key stored long before) is still read; that key is not the one typed last, so
// the launch says so and holds it locked until Unlock Key.
TEST_F(AppModelKeyring, WithoutAKeyringTheNextLaunchOffersTheKeyFieldAtOnce) {
    daemon_.start();
    saveKeyByHand();
    daemon_.stop();
    {
        auto first = makeModel();
        ASSERT_TRUE(KeyEntry::save(*first, QStringLiteral("key_kept_for_one_run_0123")));
        ASSERT_TRUE(settle(*first));
        ASSERT_TRUE(first->keyKeptInMemoryOnly());
    }
    AppModelConfig config;
    config.keyringRetryLongest = std::chrono::milliseconds(500);
    config.keyringWaitLimit = std::chrono::minutes(10);
    auto model = makeModel(config);
    model->startServerIfReady();
    EXPECT_EQ(model->keyState(), KeyState::NoKey);
    EXPECT_FALSE(model->waitingForKeyring());
    EXPECT_EQ(model->statusText().toStdString(), AppTexts::enterKeyToStart);
    ASSERT_TRUE(spinUntil([&] { return store_->reads >= 2 && !model->storeCallsPending(); }, std::chrono::seconds(30)));
    EXPECT_EQ(model->keyState(), KeyState::NoKey);
    EXPECT_FALSE(model->isRunning());
    EXPECT_EQ(model->keyringNotice(), QString());

    daemon_.start();
    ASSERT_TRUE(spinUntil([&] { return model->isRunning(); }, std::chrono::seconds(30))) << model->statusText().toStdString();
    EXPECT_EQ(model->keyState(), KeyState::KeyLocked);
    EXPECT_TRUE(model->keyOfLastRunNotStored());
    EXPECT_EQ(request(*model).status, 401);
    model->startServer(true, true);
    ASSERT_TRUE(spinUntil([&] { return model->keyState() == KeyState::Ready; }, std::chrono::seconds(30)));
    EXPECT_FALSE(model->keyOfLastRunNotStored());
    EXPECT_EQ(request(*model).status, 200);
}

// Quitting abandons the unlock call and leaves its prompt to the keyring: cancelling
// it would have libsecret dismiss the prompt, and gnome-keyring aborts on that.
TEST_F(AppModelKeyring, QuittingWithTheUnlockPromptOpenLeavesTheKeyringRunning) {
    daemon_.start();
    saveKeyByHand();
    lockDefaultCollection();
    SilentBusName prompter(prompterName);
    auto model = makeModel();
    ASSERT_TRUE(launch(*model));
    ASSERT_EQ(model->keyState(), KeyState::KeyLocked);

    // Unlock Key: the prompt opens and nobody answers it.
    model->startServer(true, true);
    ASSERT_TRUE(spinUntil([&] { return prompter.calls() > 0; }, std::chrono::seconds(30)));
    QSignalSpy finished(model.get(), &RelaydenAppModel::shutdownFinished);
    model->shutdown();
    ASSERT_TRUE(spinUntil([&] { return finished.count() == 1; }, std::chrono::seconds(30)));
    EXPECT_FALSE(model->isRunning());
    EXPECT_TRUE(model->storeCallsPending());  // the call waits on; the application would end now
    EXPECT_TRUE(secretServiceAnswers());
    EXPECT_TRUE(daemon_.alive());
    EXPECT_EQ(LibsecretSecretStore().find(RelaydenBrand::applicationID, "relayden-key"), SecretLookupStatus::locked);
}

// gnome-keyring ends while Unlock Key's prompt is open: the unlock ends with it, a save
// made meanwhile has reached the settings file, the window waits for a keyring, and the
// keyring that comes back gives the key without the user.
TEST_F(AppModelKeyring, AKeyringThatEndsWithTheUnlockPromptOpenHoldsUpNothing) {
    daemon_.start();
    saveKeyThroughTheApplication();
    lockDefaultCollection();
    SilentBusName prompter(prompterName);
    AppModelConfig config;
    config.keyringRetryFirst = std::chrono::milliseconds(50);
    config.keyringRetryLongest = std::chrono::milliseconds(200);
    auto model = makeModel(config);
    ASSERT_TRUE(launch(*model));
    ASSERT_EQ(model->keyState(), KeyState::KeyLocked);
    model->startServer(true, true);
    ASSERT_TRUE(spinUntil([&] { return prompter.calls() > 0; }, std::chrono::seconds(30)));
    model->setMenuBarOnly(true);
    auto settingsFile = FileSettingsBytesStore::userSettingsPath(Environment::fromProcess());
    ASSERT_TRUE(spinUntil([&] {
        auto bytes = FileSettingsBytesStore(settingsFile).readBytes();
        return bytes && bytes->find("\"menuBarOnly\" : true") != std::string::npos;
    }, std::chrono::seconds(30)));

    daemon_.stop();
    ASSERT_TRUE(spinUntil([&] { return model->waitingForKeyring(); }, std::chrono::seconds(30)));
    LoopbackAnswer waiting = request(*model);
    EXPECT_EQ(waiting.status, 401);
    EXPECT_NE(waiting.body.find("waits for the system keyring"), std::string::npos) << waiting.body;
    daemon_.start();
    ASSERT_TRUE(spinUntil([&] { return model->keyState() == KeyState::Ready; }, std::chrono::seconds(60)))
        << model->statusText().toStdString();
    EXPECT_EQ(request(*model).status, 200);
}

// Save Key into the locked keyring, and gnome-keyring ends with the save's prompt open:
// the key serves this run, and the window says it is kept for this run only.
TEST_F(AppModelKeyring, AKeySaveWhoseKeyringEndsWithThePromptOpenIsKeptForThisRun) {
    daemon_.start();
    saveKeyThroughTheApplication();
    lockDefaultCollection();
    SilentBusName prompter(prompterName);
    auto model = makeModel();
    ASSERT_TRUE(launch(*model));
    ASSERT_TRUE(KeyEntry::save(*model, QStringLiteral("key_replacement_0123456789")));
    ASSERT_TRUE(spinUntil([&] { return prompter.calls() > 0; }, std::chrono::seconds(30)));
    ASSERT_TRUE(spinUntil([&] { return !model->isCheckingSDK(); }));
    EXPECT_NE(model->keyHealth(), RelaydenAppModel::KeyHealth::Verified);
    daemon_.stop();
    ASSERT_TRUE(settle(*model));
    EXPECT_TRUE(model->keyKeptInMemoryOnly());
    EXPECT_EQ(model->lastErrorText().toStdString(), AppTexts::keyKeptInMemoryOnly());
    EXPECT_EQ(request(*model).status, 200);
}

// A keyring that owns its bus name and answers nothing (a stopped daemon): the model
// is made and launched without waiting for it, says it waits, serves with the key
// locked once the read is overdue, and takes the key when the keyring answers at last.
TEST_F(AppModelKeyring, AStoppedKeyringHoldsUpNothingAndIsReadWhenItAnswers) {
    daemon_.start();
    saveKeyThroughTheApplication();
    SilentBusName prompter(prompterName);
    daemon_.pause();
    auto model = makeModel();
    model->startServerIfReady();
    EXPECT_TRUE(model->waitingForKeyring());
    EXPECT_EQ(model->keyState(), KeyState::KeyLocked);
    EXPECT_EQ(model->keyringNotice().toStdString(), AppTexts::waitingForKeyStore());
    ASSERT_TRUE(spinUntil([&] { return model->isRunning(); }, std::chrono::seconds(30)));
    EXPECT_EQ(model->statusText().toStdString(), AppTexts::listeningWaitingForKeyStore(model->settings().baseURL()));
    LoopbackAnswer locked = request(*model);
    EXPECT_EQ(locked.status, 401);
    EXPECT_NE(locked.body.find("keychain_locked"), std::string::npos) << locked.body;

    daemon_.resume();
    ASSERT_TRUE(spinUntil([&] { return model->keyState() == KeyState::Ready; }, std::chrono::seconds(90)))
        << model->statusText().toStdString();
    EXPECT_FALSE(model->waitingForKeyring());
    EXPECT_EQ(request(*model).status, 200);
    EXPECT_EQ(prompter.calls(), 0);
    EXPECT_TRUE(daemon_.alive());
}

// Save Key into a locked keyring whose unlock is declined (no prompter here, so the
// prompt fails at once): the key serves this run, and the window never calls it saved.
TEST_F(AppModelKeyring, AKeyTheLockedKeyringDidNotTakeIsNotShownAsSaved) {
    daemon_.start();
    saveKeyThroughTheApplication();
    lockDefaultCollection();
    auto model = makeModel();
    ASSERT_TRUE(launch(*model));
    ASSERT_EQ(model->keyState(), KeyState::KeyLocked);
    ASSERT_TRUE(KeyEntry::save(*model, QStringLiteral("key_replacement_0123456789")));
    ASSERT_TRUE(settle(*model));
    ASSERT_TRUE(spinUntil([&] { return !model->isCheckingSDK(); }));
    EXPECT_EQ(model->keyState(), KeyState::Ready);
    EXPECT_TRUE(model->keyKeptInMemoryOnly());
    EXPECT_EQ(model->lastErrorText().toStdString(), AppTexts::keyKeptInMemoryOnly());
    EXPECT_EQ(request(*model).status, 200);
    EXPECT_TRUE(daemon_.alive());
}

TEST_F(AppModelKeyring, DeclinedUnlockKeepsTheSavedKey) {
    daemon_.start();
    {  // The user saves a key: it goes to the keyring, never to the settings file.
        auto model = makeModel();
        model->setRelaydenKey(std::string(key));
        model->saveSettings();
        ASSERT_TRUE(settle(*model));
        EXPECT_TRUE(model->keychainRelaydenKeyAvailable());
    }
    ASSERT_EQ(run({"secret-tool", "lookup", "service", RelaydenBrand::applicationID, "account", "relayden-key"}).output, key);
    // The screen lock (or the user) locks the keyring.
    lockDefaultCollection();

    auto model = makeModel();
    ASSERT_TRUE(launch(*model));
    ASSERT_TRUE(model->isRunning()) << model->lastErrorText().toStdString();
    EXPECT_EQ(model->keyState(), KeyState::KeyLocked);

    // Unlock Key: no prompter is on this bus, so the prompt fails at once while the item exists.
    model->startServer(true, true);
    ASSERT_TRUE(settle(*model));
    EXPECT_TRUE(model->isRunning());
    EXPECT_EQ(model->keyState(), KeyState::KeyLocked);
    EXPECT_TRUE(model->keychainRelaydenKeyAvailable());
    EXPECT_FALSE(model->hasLastError());

    // A later save with nothing typed must not delete the key.
    model->saveSettings();
    ASSERT_TRUE(settle(*model));
    model.reset();
    EXPECT_EQ(LibsecretSecretStore().find(RelaydenBrand::applicationID, "relayden-key"), SecretLookupStatus::locked);
}

}  // namespace
}  // namespace relayden::testing

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
