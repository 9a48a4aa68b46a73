// The model over the real settings store and a real Secret Service (gnome-keyring
// on a D-Bus session of each test's own, no display): the saved key at launch,
// a keyring that starts after the application, quitting with the unlock prompt
// open, and a declined unlock. A silent prompter stands where the keyring's
// prompt would show: every prompt counts, and none is ever answered.
// GLib's headers first: Qt's "signals" keyword would break them.
#include "KeyringTestSupport.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "AppModelFakes.h"
#include "agent/CursorSDKHarness.h"
#include "app/model/AppTexts.h"
#include "app/model/SystemServices.h"
#include "settings/LibsecretSecretStore.h"
#include "testlib/LoopbackHTTP.h"
#include "testlib/PortHelpers.h"

namespace relayden::testing {
namespace {

using namespace relayden::keyringtest;
using KeyState = RelaydenAppModel::KeyState;

constexpr const char* key = "key_keyring_path_0123456789";
constexpr const char* prompterName = "org.gnome.keyring.SystemPrompter";

// Checks the request's key as the real harness does, then answers at once.
class KeyCheckingHarness : public CursorSDKHarness {
public:
    std::shared_ptr<CursorSDKEventQueue> stream(const PreparedChatRequest&, const RelaydenSettings& settings,
                                                const std::optional<std::string>& authorization) const override {
        AgentKeys::validate(settings, authorization);
        auto queue = std::make_shared<CursorSDKEventQueue>();
        queue->push(CursorSDKStreamEvent::done({"OK", {}, "agent", "run"}));
        queue->close();
        return queue;
    }
};

class AppModelKeyring : public ::testing::Test {
protected:
    AppModelKeyring() { ::setenv("RELAYDEN_PORT", std::to_string(ports_.first()).c_str(), 1); }

    std::unique_ptr<RelaydenAppModel> makeModel(AppModelConfig config = {}) {
        AppModelServices services = fakes_.services();
        services.store = std::make_shared<SettingsStoreService>(AppSettingsStore::forUser(Environment::fromProcess()));
        services.serverHarness = std::make_shared<KeyCheckingHarness>();
        return std::make_unique<RelaydenAppModel>(services, config);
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
};

TEST_F(AppModelKeyring, LaunchReadsAnUnlockedKeyWithoutAPrompt) {
    daemon_.start();
    saveKeyByHand();
    SilentBusName prompter(prompterName);
    auto model = makeModel();
    model->startServerIfReady();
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
        model->startServerIfReady();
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
    saveKeyByHand();
    daemon_.stop();
    SilentBusName prompter(prompterName);
    auto model = makeModel();
    model->startServerIfReady();
    // Not "no key": the key counts as saved and locked, and the status line says what it waits for.
    EXPECT_EQ(model->keyState(), KeyState::KeyLocked);
    EXPECT_TRUE(model->waitingForKeyring());
    ASSERT_TRUE(model->isRunning());
    EXPECT_EQ(model->statusText().toStdString(), AppTexts::listeningWaitingForKeyStore(model->settings().baseURL()));
    EXPECT_EQ(request(*model).status, 401);

    spinUntil([] { return false; }, std::chrono::seconds(3));
    daemon_.start();
    ASSERT_TRUE(spinUntil([&] { return model->keyState() == KeyState::Ready; }, std::chrono::seconds(30)))
        << model->statusText().toStdString();
    EXPECT_FALSE(model->waitingForKeyring());
    EXPECT_EQ(model->statusText().toStdString(), AppTexts::listeningOn(model->settings().baseURL()));
    EXPECT_EQ(request(*model).status, 200);
    EXPECT_EQ(prompter.calls(), 0);
}

TEST_F(AppModelKeyring, QuittingEndsAnOpenUnlockPrompt) {
    daemon_.start();
    saveKeyByHand();
    lockDefaultCollection();
    SilentBusName prompter(prompterName);
    auto model = makeModel();
    model->startServerIfReady();
    ASSERT_EQ(model->keyState(), KeyState::KeyLocked);

    // Unlock Key: the prompt opens and nobody answers it. The main thread keeps
    // serving events meanwhile, so the quit arrives and ends the wait.
    QSignalSpy finished(model.get(), &RelaydenAppModel::shutdownFinished);
    // As the quit handshake does once the shut-down is done. The wait ends then even if
    // the keyring never answers the prompt's dismissal (gnome-keyring may abort on it).
    QObject::connect(model.get(), &RelaydenAppModel::shutdownFinished, [] { QCoreApplication::exit(0); });
    bool promptWasOpen = false;
    QTimer::singleShot(500, model.get(), [&] {
        ASSERT_TRUE(spinUntil([&] { return prompter.calls() > 0; }, std::chrono::seconds(10)));
        promptWasOpen = true;
        model->shutdown();
    });
    model->startServer(true, true);
    EXPECT_TRUE(promptWasOpen);
    ASSERT_TRUE(spinUntil([&] { return finished.count() == 1; }, std::chrono::seconds(20)));
    EXPECT_FALSE(model->isRunning());
    EXPECT_TRUE(model->keychainRelaydenKeyAvailable());
}

TEST_F(AppModelKeyring, DeclinedUnlockKeepsTheSavedKey) {
    daemon_.start();
    {  // The user saves a key: it goes to the keyring, never to the settings file.
        auto model = makeModel();
        model->setRelaydenKey(std::string(key));
        model->saveSettings();
        EXPECT_TRUE(model->keychainRelaydenKeyAvailable());
    }
    ASSERT_EQ(run({"secret-tool", "lookup", "service", RelaydenBrand::applicationID, "account", "relayden-key"}).output, key);
    // The screen lock (or the user) locks the keyring.
    lockDefaultCollection();

    auto model = makeModel();
    model->startServerIfReady();
    ASSERT_TRUE(model->isRunning()) << model->lastErrorText().toStdString();
    EXPECT_EQ(model->keyState(), KeyState::KeyLocked);

    // Unlock Key: no prompter is on this bus, so the prompt fails at once while the item exists.
    model->startServer(true, true);
    EXPECT_TRUE(model->isRunning());
    EXPECT_EQ(model->keyState(), KeyState::KeyLocked);
    EXPECT_TRUE(model->keychainRelaydenKeyAvailable());
    EXPECT_FALSE(model->hasLastError());

    // A later save with nothing typed must not delete the key.
    model->saveSettings();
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
