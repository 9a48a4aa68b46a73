// The application model over recording fakes and a real local server on loopback ports.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <string>

#include "AppModelFakes.h"
#include "app/model/AppTexts.h"
#include "app/model/SystemServices.h"
#include "app/ui/KeyEntry.h"
#include "model/RelaydenError.h"
#include "testlib/LoopbackHTTP.h"
#include "testlib/ScriptedHarness.h"

namespace relayden::testing {
namespace {

using KeyState = RelaydenAppModel::KeyState;
using SDKCheckStatus = RelaydenAppModel::SDKCheckStatus;

// A key held in the settings themselves rather than only in the keyring; in the launch table the
// inlineKey row expects zero keyring reads, while every keyring setup expects one.
constexpr const char* inlineKey = "key_inline_0123456789";

std::string base(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/v1"; }

// The model is only constructed here, never launched, so it must be stopped. Its URL is still
// derived from the fixture's first port, and six integration rows are already loaded.
TEST(RelaydenAppModel, StartsStoppedWithTheLoadedSettingsAndAgents) {
    ModelFixture m(KeySetup::none);
    EXPECT_FALSE(m->isRunning());
    EXPECT_EQ(m->statusText().toStdString(), AppTexts::enterKeyToStart);
    EXPECT_EQ(m->integrations().size(), 6u);
    EXPECT_EQ(m->keyState(), KeyState::NoKey);
    EXPECT_EQ(m->chatCompletionsURL().toStdString(), base(m.ports.first()) + "/chat/completions");
}

TEST(RelaydenAppModel, LaunchStartTable) {
    // One row per launch: whether the server should be listening, whether an unlock is needed, the
    // key state and which listening text applies. reads is how many keyring reads the launch may
    // make, and savedBefore says whether settings were ever written.
    struct Case {
        KeySetup setup;
        bool running;
        bool locked;
        KeyState state;
        bool lockedText;
        std::size_t reads;
        bool savedBefore = true;
    };
    // The inline row reads nothing because its key is already in the settings. The last two rows
    // repeat the keyring rows with savedBefore false, so a key placed in the keyring by hand is
    // still found without any saved settings.
    const Case cases[] = {
        {KeySetup::none, false, false, KeyState::NoKey, false, 1},
        {KeySetup::keyringLocked, true, true, KeyState::KeyLocked, true, 1},
        {KeySetup::keyringOnly, true, false, KeyState::Ready, false, 1},
        {KeySetup::inlineKey, true, false, KeyState::Ready, false, 0},
        // A key stored by hand, no settings ever saved: found all the same.
        {KeySetup::keyringLocked, true, true, KeyState::KeyLocked, true, 1, false},
        {KeySetup::keyringOnly, true, false, KeyState::Ready, false, 1, false},
    };
    for (const auto& c : cases) {
        ModelFixture m(c.setup);
        // The flag is set on the fake store and the model is then built again, so the model that
        // launches is one constructed after savedBefore is in place.
        m.fakes.store->savedBefore = c.savedBefore;
        m.model = std::make_unique<RelaydenAppModel>(m.fakes.services());
        ASSERT_TRUE(launch(*m));
        std::uint16_t port = m.ports.first();
        SCOPED_TRACE(static_cast<int>(c.setup));
        EXPECT_EQ(m->isRunning(), c.running);
        EXPECT_EQ(m->needsKeychainPermission(), c.locked);
        EXPECT_EQ(m->keyState(), c.state);
        // Picks the status text expected for the row. A stopped row expects enterKeyToStart. A
        // running row whose key is locked expects listeningWithLockedKey. Any other running row,
        // such as keyringOnly, expects listeningOn for the same base URL.
        std::string expected = !c.running      ? AppTexts::enterKeyToStart
                               : c.lockedText ? AppTexts::listeningWithLockedKey(base(port))
                                              : AppTexts::listeningOn(base(port));
        EXPECT_EQ(m->statusText().toStdString(), expected);
        // accepting probes the port itself, so the model's claim to be running is checked against
        // a real listener on that port.
        EXPECT_EQ(accepting(port), c.running);
        EXPECT_EQ(m->port(), port);
        // A launch reads a key that is not inline, and never prompts.
        EXPECT_EQ(m.fakes.store->resolutions, std::vector<bool>(c.reads, false));
        EXPECT_EQ(m.fakes.store->prompts, 0);
        // The bridge is warmed once for each launch that ends up listening, and never for the row
        // with no key.
        EXPECT_EQ(m.fakes.bridge->warmUps.size(), c.running ? 1u : 0u);
        // A plain launch must not write settings, even in the rows where savedBefore is false.
        EXPECT_TRUE(m.fakes.store->saves.empty());
    }
}

// The model behind a picture of the window: a start binds nothing, reads no key and saves nothing.
TEST(RelaydenAppModel, AModelThatDoesNotServeStartsNothing) {
    // serves set to false gives a model that never binds a port or touches the keyring. Even an
    // inline key and the unlock form of startServer leave it stopped and showing readyToStart.
    AppModelConfig config;
    config.serves = false;
    ModelFixture m(KeySetup::inlineKey, config);
    m->startServer(true, true);
    m->startServerIfReady();
    EXPECT_FALSE(m->isRunning());
    EXPECT_FALSE(accepting(m.ports.first()));
    // No keyring read and no save were made, not even for the unlock call made above.
    EXPECT_TRUE(m.fakes.store->resolutions.empty());
    EXPECT_TRUE(m.fakes.store->saves.empty());
    EXPECT_EQ(m->statusText().toStdString(), AppTexts::readyToStart);
}

TEST(RelaydenAppModel, BusyPortMovesUpAndIsSavedOnce) {
    // The run is set up so that its first port is busy and the next one is free. The assertions
    // below depend on exactly that.
    PortRun run(2, 1);
    FakeServices fakes;
    RelaydenSettings stored;
    stored.port = run.first();
    stored.relaydenKey = inlineKey;
    fakes.store->stored = stored;
    RelaydenAppModel model(fakes.services());
    model.startServer(false, false);
    // The expected port is one above the stored one, because the busy first port makes the model
    // move up.
    std::uint16_t moved = run.first() + 1;
    ASSERT_TRUE(model.isRunning());
    EXPECT_EQ(model.port(), moved);
    EXPECT_EQ(model.statusText().toStdString(), "Port " + std::to_string(run.first()) + " was busy; listening on " + base(moved));
    // The save of the moved port happens after the start returns, so the test settles before
    // counting. Exactly one save, carrying the new port, is expected.
    ASSERT_TRUE(settle(model));
    ASSERT_EQ(fakes.store->saves.size(), 1u);
    EXPECT_EQ(fakes.store->saves[0].port, moved);
    // The provisioner's last status refresh must use the moved port, so that agent rows describe
    // where the server really listens.
    EXPECT_EQ(fakes.provisioner->statusPorts.back(), moved);
    EXPECT_FALSE(model.hasLastError());
}

TEST(RelaydenAppModel, AllPortsBusyCouldNotStartWithTheServersText) {
    // All twenty ports of this run are occupied, so every attempt to move up fails.
    PortRun run(20, 20);
    FakeServices fakes;
    RelaydenSettings stored;
    stored.port = run.first();
    stored.relaydenKey = inlineKey;
    fakes.store->stored = stored;
    RelaydenAppModel model(fakes.services());
    model.startServer(false, false);
    EXPECT_FALSE(model.isRunning());
    EXPECT_EQ(model.statusText().toStdString(), AppTexts::couldNotStart);
    ASSERT_TRUE(model.lastError());
    // The error carries the server's own text for the last port tried, first + 19, rather than for
    // the stored port.
    EXPECT_EQ(*model.lastError(),
              "Could not listen on 127.0.0.1:" + std::to_string(run.first() + 19) + ": Address already in use");
    // A failed start leaves port() at the stored value, saves nothing and warms nothing.
    EXPECT_EQ(model.port(), run.first());
    EXPECT_TRUE(fakes.store->saves.empty());
    EXPECT_TRUE(fakes.bridge->warmUps.empty());
}

TEST(RelaydenAppModel, RestartWithInlineKeyComesBackOnTheSamePortWithoutPrompt) {
    ModelFixture m(KeySetup::inlineKey);
    m->startServer(false, false);
    std::uint16_t port = m->port();
    // Served connections leave TIME_WAIT sockets on the port.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(httpExchange(port, httpRequestText("GET", "/health", "")).status, 200);
    // Each of the three restarts must rebind the very same port, despite the TIME_WAIT sockets
    // left by the requests above, and must then serve /health again.
    for (int i = 0; i < 3; ++i) {
        m->restartServer();
        ASSERT_TRUE(m->isRunning());
        EXPECT_EQ(m->port(), port);
        EXPECT_EQ(httpExchange(port, httpRequestText("GET", "/health", "")).status, 200);
    }
    // Restarting with an inline key never prompts, never needs the keyring and never rewrites the
    // settings.
    EXPECT_EQ(m.fakes.store->prompts, 0);
    EXPECT_FALSE(m->needsKeychainPermission());
    EXPECT_TRUE(m.fakes.store->saves.empty());
    EXPECT_EQ(m->statusText().toStdString(), AppTexts::listeningOn(base(port)));
}

TEST(RelaydenAppModel, RestartWithKeyringOnlyKeyStaysLockedWithoutReadingIt) {
    ModelFixture m(KeySetup::keyringLocked);
    ASSERT_TRUE(launch(*m));
    m->restartServer();
    // The restart queued no store call, so the locked key was not read again. The only recorded
    // read is the one made at launch.
    EXPECT_FALSE(m->storeCallsPending());
    EXPECT_TRUE(m->isRunning());
    // The key stays locked after the restart, so unlocking remains offered.
    EXPECT_TRUE(m->needsKeychainPermission());
    EXPECT_EQ(m.fakes.store->resolutions, std::vector<bool>{false});  // the launch's
}

TEST(RelaydenAppModel, UnlockWhileListeningReadsTheKeyAndDropsTheHint) {
    ModelFixture m(KeySetup::keyringLocked);
    ASSERT_TRUE(launch(*m));
    // The unlock form of startServer. It is issued while the server already listens from the
    // launch, and it is expected to prompt exactly once.
    m->startServer(true, true);
    ASSERT_TRUE(settle(*m));
    EXPECT_EQ(m.fakes.store->prompts, 1);
    EXPECT_TRUE(m->isRunning());
    EXPECT_FALSE(m->needsKeychainPermission());
    EXPECT_EQ(m->keyState(), KeyState::Ready);
    // The key read through the prompt becomes the model's setting, and the locked-key status gives
    // way to plain listening.
    EXPECT_EQ(m->settings().relaydenKey, "key_from_keyring_0123");
    EXPECT_EQ(m->statusText().toStdString(), AppTexts::listeningOn(base(m->port())));
}

TEST(RelaydenAppModel, DeclinedUnlockKeepsTheKeyLockedAndSaved) {
    ModelFixture m(KeySetup::keyringLocked);
    // The fake keyring refuses the prompt, so the read made by the unlock fails.
    m.fakes.store->userDeclines = true;
    ASSERT_TRUE(launch(*m));
    std::uint16_t port = m->port();
    m->startServer(true, true);
    ASSERT_TRUE(settle(*m));
    // The listener still runs, and the model says so.
    EXPECT_TRUE(m->isRunning());
    EXPECT_TRUE(accepting(port));
    EXPECT_TRUE(m->needsKeychainPermission());
    // Declining the prompt is not taken as the absence of a key. The key is still reported as
    // available in the keyring, only locked.
    EXPECT_TRUE(m->keychainRelaydenKeyAvailable());
    EXPECT_EQ(m->keyState(), KeyState::KeyLocked);
    EXPECT_EQ(m->statusText().toStdString(), AppTexts::listeningWithLockedKey(base(port)));
    EXPECT_FALSE(m->hasLastError());
    // Saving afterwards (nothing typed) leaves the saved key alone.
    m->saveSettings();
    ASSERT_TRUE(settle(*m));
    // A save made after a declined unlock, with nothing typed, must not delete the keyring entry.
    // The server can also still be started.
    EXPECT_TRUE(m.fakes.store->keyringKey.has_value());
    EXPECT_TRUE(m->canStartServer());
}

TEST(RelaydenAppModel, DeclinedUnlockWhileStoppedAsksForStart) {
    ModelFixture m(KeySetup::keyringLocked);
    m.fakes.store->userDeclines = true;
    ASSERT_TRUE(launch(*m));
    // Stopping first means the declined unlock has no listener left to fall back on.
    m->stopServer();
    m->startServer(true, true);
    ASSERT_TRUE(settle(*m));
    EXPECT_FALSE(m->isRunning());
    EXPECT_TRUE(m->needsKeychainPermission());
    EXPECT_EQ(m->statusText().toStdString(), AppTexts::clickStartToUnlock());
    // Pins the exact wording of clickStartToUnlock, alongside the comparison with the helper
    // above.
    EXPECT_EQ(m->statusText().toStdString(), "Click Start to allow Relayden to read the saved key from the system keyring");
}

TEST(RelaydenAppModel, UnlockOfAKeyDeletedElsewhereFallsBackToNoKeyAndStops) {
    ModelFixture m(KeySetup::keyringLocked);
    ASSERT_TRUE(launch(*m));
    std::uint16_t port = m->port();
    // The keyring entry is removed after the launch, so the unlock that follows finds no key at
    // all.
    m.fakes.store->keyringKey.reset();
    m->startServer(true, true);
    ASSERT_TRUE(settle(*m));
    // A key that no longer exists stops the server and closes the port, which is unlike a declined
    // prompt. The model falls back to asking for a key.
    EXPECT_FALSE(m->isRunning());
    EXPECT_FALSE(accepting(port));
    EXPECT_FALSE(m->keychainRelaydenKeyAvailable());
    EXPECT_EQ(m->keyState(), KeyState::NoKey);
    EXPECT_EQ(m->statusText().toStdString(), AppTexts::enterKeyToStart);
}

TEST(RelaydenAppModel, RecordRequestTable) {
    ModelFixture m(KeySetup::none);
    // Counts apiActivityChanged emissions. There must be one per recorded request, so seven in
    // all.
    QSignalSpy changes(m.model.get(), &RelaydenAppModel::apiActivityChanged);
    struct Row {
        std::int64_t status;
        bool streaming;
        std::optional<LocalAPIUsage> usage;
    };
    // Status codes at 400 and above count as failures and anything below as a success; 399 is the
    // boundary row. Token sums are 10 + 1 + 100 = 111 input and 5 + 1 + 50 = 56 output, 2 cached,
    // and cost is 0.25 + 0.5 + 1 = 1.75.
    const Row rows[] = {
        {200, false, LocalAPIUsage{10, 5, 2, 0.25}},
        {404, false, std::nullopt},
        {399, true, std::nullopt},
        {400, true, LocalAPIUsage{1, 1, 0, 0.5}},
        {500, false, std::nullopt},
        {201, false, std::nullopt},
        {200, true, LocalAPIUsage{100, 50, 0, 1}},
    };
    int i = 0;
    for (const auto& row : rows) {
        // Each path gets a running index, so the order of the recent list can be checked.
        LocalAPIRequestEvent event{"POST", "/v1/chat/completions/" + std::to_string(i++), row.status, 5, row.streaming,
                                   row.usage, std::chrono::system_clock::now()};
        m->recordRequest(event);
    }
    const auto& a = m->apiActivity();
    EXPECT_EQ(changes.count(), 7);
    EXPECT_EQ(a.totalRequests, 7);
    EXPECT_EQ(a.failedRequests, 3);      // 404, 400, 500
    EXPECT_EQ(a.successfulRequests, 4);  // 200, 399, 201, 200
    EXPECT_EQ(a.streamingRequests, 3);
    EXPECT_EQ(a.inputTokens, 111);
    EXPECT_EQ(a.outputTokens, 56);
    EXPECT_EQ(a.cachedInputTokens, 2);
    EXPECT_DOUBLE_EQ(a.costDollars, 1.75);
    // After seven requests only six remain, newest first: path 6 is at the front, path 1 is at the
    // back, and path 0 has been dropped.
    ASSERT_EQ(a.recentRequests.size(), 6u);
    EXPECT_EQ(a.recentRequests.front().path, "/v1/chat/completions/6");
    EXPECT_EQ(a.recentRequests.back().path, "/v1/chat/completions/1");
    // The map published to the UI must carry the same totals as the struct.
    auto published = m->apiActivityMap();
    EXPECT_EQ(published["totalRequests"].toLongLong(), 7);
    EXPECT_EQ(published["costDollars"].toDouble(), a.costDollars);
}

TEST(RelaydenAppModel, RequestsAreServedWhileTheMainThreadWaitsAndCountedAfterwards) {
    ModelFixture m(KeySetup::inlineKey);
    m->startServer(false, false);
    // The main thread itself waits for the answer: the server never needs it to read the settings.
    auto answer = httpExchange(m->port(), httpRequestText("GET", "/v1/models", ""));
    EXPECT_EQ(answer.status, 200);
    // The request is counted only once the event loop runs. The count is 0 straight after the
    // answer and reaches 1 only during spinUntil.
    EXPECT_EQ(m->apiActivity().totalRequests, 0);
    ASSERT_TRUE(spinUntil([&] { return m->apiActivity().totalRequests == 1; }));
    EXPECT_EQ(m->apiActivity().recentRequests.front().path, "/v1/models");
}

TEST(RelaydenAppModel, SaveSettingsBranches) {
    {  // No key anywhere: the server stops and the status asks for one.
        ModelFixture m(KeySetup::none);
        m->setRelaydenKey(std::string(inlineKey));
        m->startServer(false, false);
        ASSERT_TRUE(m->isRunning());
        // Clearing the key does not stop the server inside the call; it stops on a later turn of
        // the event loop.
        m->setRelaydenKey(std::string());
        EXPECT_TRUE(m->isRunning());
        ASSERT_TRUE(spinUntil([&] { return !m->isRunning(); }));  // the edit alone stops it
        m->saveSettings();
        ASSERT_TRUE(settle(*m));
        EXPECT_FALSE(m->isRunning());
        // With the key cleared, the save leaves nothing in the keyring, and the status asks for a
        // key again.
        EXPECT_FALSE(m.fakes.store->keyringKey.has_value());
        EXPECT_EQ(m->statusText().toStdString(), AppTexts::enterKeyToStart);
    }
    {  // A new key while running: restart, same port, key marked saved, check state reset.
        ModelFixture m(KeySetup::none);
        m->setRelaydenKey(std::string(inlineKey));
        m->startServer(false, false);
        std::uint16_t port = m->port();
        // A replacement key saved while running restarts the server on the same port. The key goes
        // to the keyring, and the check status is reset to Idle because the old result no longer
        // applies.
        m->setRelaydenKey(std::string("key_replacement_0123456"));
        m->saveSettings();
        ASSERT_TRUE(settle(*m));
        EXPECT_TRUE(m->isRunning());
        EXPECT_EQ(m->port(), port);
        EXPECT_TRUE(m->keychainRelaydenKeyAvailable());
        EXPECT_EQ(m.fakes.store->keyringKey, "key_replacement_0123456");
        EXPECT_EQ(m->sdkCheckStatus(), SDKCheckStatus::Idle);
        EXPECT_EQ(m->statusText().toStdString(), AppTexts::listeningOn(base(port)));
        ASSERT_FALSE(m.fakes.store->saves.empty());
        // The settings written out carry an empty relaydenKey. The new key is stored only in the
        // keyring.
        EXPECT_TRUE(m.fakes.store->stored->relaydenKey.empty());
    }
    {  // A key while stopped: ready to start.
        ModelFixture m(KeySetup::none);
        m->setRelaydenKey(std::string(inlineKey));
        // No settle is needed here: with the server stopped, a saved key is enough for
        // readyToStart and Ready at once.
        m->saveSettings();
        EXPECT_FALSE(m->isRunning());
        EXPECT_EQ(m->statusText().toStdString(), AppTexts::readyToStart);
        EXPECT_EQ(m->keyState(), KeyState::Ready);
    }
    {  // The login item changed behind our back and cannot be put back.
        ModelFixture m(KeySetup::inlineKey);
        // The login item reports enabled while the model's settings do not ask for it. The save
        // therefore tries to switch it off, and that attempt fails with the given text.
        m.fakes.loginItem->enabled = true;
        m.fakes.loginItem->failure = "/home/u/.config/autostart/x.desktop: Permission denied";
        m->saveSettings();
        ASSERT_TRUE(settle(*m));
        EXPECT_EQ(m.fakes.loginItem->changes, std::vector<bool>{false});
        ASSERT_TRUE(m->lastError());
        // The login-item failure is reported with its prefix. The settings are still saved once,
        // so the failure does not block the file write.
        EXPECT_EQ(*m->lastError(),
                  "Could not update launch at login: /home/u/.config/autostart/x.desktop: Permission denied");
        EXPECT_EQ(m.fakes.store->saves.size(), 1u);
    }
    {  // The login item as read at start-up: nothing to change.
        ModelFixture m(KeySetup::inlineKey);
        m->saveSettings();
        // When the login item already matches what was read at start-up, a save makes no change
        // call and raises no error.
        EXPECT_TRUE(m.fakes.loginItem->changes.empty());
        EXPECT_FALSE(m->hasLastError());
    }
}

TEST(RelaydenAppModel, SaveThatCouldNotStoreIsReported) {
    ModelFixture m(KeySetup::none);
    m->setRelaydenKey(std::string(inlineKey));
    // Each save takes its outcome from nextSaveResult, which is reset to its defaults between
    // steps. Each new outcome replaces the previous warning.
    m.fakes.store->nextSaveResult.keyKeptInMemoryOnly = true;
    m->saveSettings();
    ASSERT_TRUE(settle(*m));
    EXPECT_TRUE(m->keyKeptInMemoryOnly());
    EXPECT_EQ(m->lastErrorText().toStdString(),
              "The system keyring could not store the key; it is kept for this run only.");
    m.fakes.store->nextSaveResult = {};
    m.fakes.store->nextSaveResult.settingsWriteError = "/home/u/.config/relayden/settings.v1.json: No space left on device";
    m->saveSettings();
    ASSERT_TRUE(settle(*m));
    // A later save that stores the key clears the kept-for-this-run-only flag, even though that
    // save fails in another way.
    EXPECT_FALSE(m->keyKeptInMemoryOnly());
    EXPECT_EQ(m->lastErrorText().toStdString(),
              "Could not save the settings: /home/u/.config/relayden/settings.v1.json: No space left on device");
    m.fakes.store->nextSaveResult = {};
    m.fakes.store->nextSaveResult.unreadableSettingsCopy =
        "/home/u/.config/relayden/settings.v1.json.relayden-backup.7";
    m->setMenuBarOnly(true);  // the first change after an unreadable file, whichever it is
    ASSERT_TRUE(settle(*m));
    EXPECT_EQ(m->lastErrorText().toStdString(),
              "The settings file could not be read, so it was saved anew; the old file is kept at "
              "/home/u/.config/relayden/settings.v1.json.relayden-backup.7.");
    // A later save that stores everything takes the warning down.
    m.fakes.store->nextSaveResult = {};
    // Switching back is a change again, so it is saved. With a default result the warning is
    // cleared.
    m->setMenuBarOnly(false);
    ASSERT_TRUE(settle(*m));
    EXPECT_FALSE(m->hasLastError());
}

TEST(RelaydenAppModel, LaunchAtLoginComesFromTheLoginItem) {
    FakeServices fakes;
    fakes.loginItem->enabled = true;
    // No launch is made. The launch-at-login value is read from the login item itself at
    // construction.
    RelaydenAppModel model(fakes.services());
    EXPECT_TRUE(model.launchAtLogin());
}

TEST(RelaydenAppModel, KeyEditWhileRunningKeepsServing) {
    ModelFixture m(KeySetup::inlineKey);
    m->startServer(false, false);
    QString status = m->statusText();
    // The key is edited but not saved. The server keeps running with an unchanged status after the
    // event loop has turned.
    m->setRelaydenKey(std::string("key_edited_but_not_saved_0"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(m->isRunning());
    EXPECT_EQ(m->statusText(), status);
    // The next request already sees the edit.
    EXPECT_EQ(m->settingsSnapshot()->read().relaydenKey, "key_edited_but_not_saved_0");
}

// Setting the same value twice saves and signals only once, because the second call changes
// nothing.
TEST(RelaydenAppModel, MenuBarToggleIsSavedOnce) {
    ModelFixture m(KeySetup::none);
    QSignalSpy changes(m.model.get(), &RelaydenAppModel::settingsChanged);
    m->setMenuBarOnly(true);
    m->setMenuBarOnly(true);
    EXPECT_TRUE(m->menuBarOnly());
    ASSERT_TRUE(settle(*m));
    ASSERT_EQ(m.fakes.store->saves.size(), 1u);
    EXPECT_TRUE(m.fakes.store->saves[0].menuBarOnly);
    EXPECT_EQ(changes.count(), 1);
}

TEST(RelaydenAppModel, InstallWithoutKeyWritesNothing) {
    ModelFixture m(KeySetup::none);
    // Installing without any key reports an error and writes nothing through the provisioner. It
    // does not start the server either.
    m->install(AgentIntegrationID::opencode);
    EXPECT_EQ(m->lastErrorText().toStdString(), AppTexts::enterKeyBeforeInstalling);
    EXPECT_TRUE(m.fakes.provisioner->installs.empty());
    EXPECT_FALSE(m->isRunning());
}

TEST(RelaydenAppModel, InstallWhileStoppedStartsTheServerFirst) {
    // The run's first port is busy, so the launch moves to first + 1. The install must carry that
    // moved port in its settings.
    PortRun run(2, 1);
    FakeServices fakes;
    RelaydenSettings stored;
    stored.port = run.first();
    fakes.store->keyringKey = "key_from_keyring_0123";
    fakes.store->stored = stored;
    RelaydenAppModel model(fakes.services());
    ASSERT_TRUE(launch(model));
    model.stopServer();
    // The install is given by its string id. It starts the stopped server before writing anything.
    model.install(QString("pi"));
    ASSERT_TRUE(model.isRunning());
    ASSERT_EQ(fakes.provisioner->installs.size(), 1u);
    EXPECT_EQ(fakes.provisioner->installs[0].id, AgentIntegrationID::pi);
    EXPECT_EQ(fakes.provisioner->installs[0].settings.port, run.first() + 1);
    // The sixth row, which this test expects to be the one for pi, is read as installed after the
    // rows are refreshed.
    EXPECT_TRUE(model.integrations()[5].installed);
    EXPECT_FALSE(model.hasLastError());
}

// The rows are read again after a failed install too: they show the files as they are,
// beside the banner's error.
TEST(RelaydenAppModel, InstallFailureRefreshesTheRows) {
    ModelFixture m(KeySetup::inlineKey);
    // The first failure changes nothing on disk. The refreshed rows must therefore equal those
    // read before, and the thrown text becomes the banner.
    m.fakes.provisioner->failInstall = [](AgentIntegrationID) {
        throw RelaydenError::badRequest("Could not parse config.json");
    };
    auto before = m->integrations();
    m->install(AgentIntegrationID::codex);
    EXPECT_EQ(m->lastErrorText().toStdString(), "Could not parse config.json");
    EXPECT_EQ(m->integrations(), before);
    // An attempt that wrote part of what it set out to (the agent's status changed on disk).
    AgentIntegrationStatus written{AgentIntegrationID::codex, false, std::string("/home/u/.codex/config.toml"),
                                   "Provider needs update", true};
    // This failure rewrites the provisioner's rows before throwing. The rows the model shows
    // afterwards must be those new rows, not the ones from before the attempt.
    m.fakes.provisioner->failInstall = [&](AgentIntegrationID) {
        m.fakes.provisioner->rows = std::vector<AgentIntegrationStatus>{written};
        throw RelaydenError::badRequest("Could not write auth.json");
    };
    m->install(AgentIntegrationID::codex);
    EXPECT_EQ(m->lastErrorText().toStdString(), "Could not write auth.json");
    EXPECT_EQ(m->integrations(), std::vector<AgentIntegrationStatus>{written});
}

TEST(RelaydenAppModel, InstallWhenTheServerCannotStart) {
    PortRun run(20, 20);
    FakeServices fakes;
    RelaydenSettings stored;
    stored.port = run.first();
    stored.relaydenKey = inlineKey;
    fakes.store->stored = stored;
    RelaydenAppModel model(fakes.services());
    // Install tries to start the server first. With every port busy it stops there, with the
    // couldNotStart status and an error, and writes nothing.
    model.install(AgentIntegrationID::opencode);
    EXPECT_TRUE(fakes.provisioner->installs.empty());
    EXPECT_EQ(model.statusText().toStdString(), AppTexts::couldNotStart);
    EXPECT_TRUE(model.hasLastError());
}

TEST(RelaydenAppModel, ConnectivityCheckSucceeds) {
    ModelFixture m(KeySetup::keyringLocked);
    ASSERT_TRUE(launch(*m));
    // The check runs asynchronously. While it runs, isCheckingSDK is true and a second check
    // cannot be started.
    m->checkSDKConnectivity();
    EXPECT_TRUE(m->isCheckingSDK());
    EXPECT_FALSE(m->canCheckSDK());
    ASSERT_TRUE(spinUntil([&] { return !m->isCheckingSDK(); }));
    EXPECT_EQ(m->sdkCheckStatus(), SDKCheckStatus::Success);
    EXPECT_EQ(m->sdkCheckText().toStdString(), "Composer routing responded.");
    // The check read the key with the prompt allowed and used it.
    EXPECT_EQ(m.fakes.store->prompts, 1);
    ASSERT_EQ(m.fakes.check->runs.size(), 1u);
    EXPECT_EQ(m.fakes.check->runs[0].relaydenKey, "key_from_keyring_0123");
    EXPECT_FALSE(m->needsKeychainPermission());
    EXPECT_EQ(m->statusText().toStdString(), AppTexts::listeningOn(base(m->port())));
}

TEST(RelaydenAppModel, ConnectivityCheckWithLockedKey) {
    ModelFixture m(KeySetup::keyringLocked);
    m.fakes.store->userDeclines = true;
    ASSERT_TRUE(launch(*m));
    m->checkSDKConnectivity();
    ASSERT_TRUE(spinUntil([&] { return !m->isCheckingSDK(); }));
    // A declined prompt fails the check before it runs, and the key remains locked.
    EXPECT_EQ(m->sdkCheckStatus(), SDKCheckStatus::Failure);
    EXPECT_EQ(m->sdkCheckText().toStdString(), "Allow system keyring access, then run the check again.");
    EXPECT_TRUE(m->needsKeychainPermission());
    EXPECT_TRUE(m.fakes.check->runs.empty());
}

TEST(RelaydenAppModel, ConnectivityCheckWithoutKey) {
    ModelFixture m(KeySetup::none);
    // Without a key the check never starts. isCheckingSDK is false straight after the call, and
    // the text asks for a key.
    m->checkSDKConnectivity();
    EXPECT_FALSE(m->isCheckingSDK());
    EXPECT_EQ(m->sdkCheckText().toStdString(), "Enter a Cursor API key before checking Composer.");
}

TEST(RelaydenAppModel, ConnectivityCheckTimesOut) {
    FakeServices fakes;
    fakes.store->stored = RelaydenSettings{};
    fakes.store->stored->relaydenKey = inlineKey;
    // Its run never ends until it is released.
    auto harness = std::make_shared<testing::HandFedHarness>();
    AppModelServices services = fakes.services();
    services.connectivityCheck = std::make_shared<HarnessConnectivityCheck>(harness);
    AppModelConfig config;
    config.connectivityCheckTimeout = std::chrono::milliseconds(50);
    RelaydenAppModel model(services, config);
    model.checkSDKConnectivity();
    ASSERT_TRUE(spinUntil([&] { return !model.isCheckingSDK(); }));
    EXPECT_EQ(model.sdkCheckStatus(), SDKCheckStatus::Failure);
    EXPECT_EQ(model.sdkCheckText().toStdString(), "SDK connectivity check timed out.");
    // Closing the events lets the abandoned run end, so it does not outlive the test.
    harness->events->close();
}

TEST(RelaydenAppModel, ShutdownStopsServerAndBridge) {
    ModelFixture m(KeySetup::inlineKey);
    m->startServer(false, false);
    std::uint16_t port = m->port();
    QSignalSpy finished(m.model.get(), &RelaydenAppModel::shutdownFinished);
    // shutdown stops the listener before it returns. The bridge's shutdown is finished later,
    // which shutdownFinished announces.
    m->shutdown();
    EXPECT_FALSE(m->isRunning());
    EXPECT_FALSE(accepting(port));
    ASSERT_TRUE(spinUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(m.fakes.bridge->shutdownCount(), 1);
    // After a shutdown the status returns to readyToStart, not to a stopped-with-error text.
    EXPECT_EQ(m->statusText().toStdString(), AppTexts::readyToStart);
}

TEST(RelaydenAppModel, DerivedValuesAreAnnounced) {
    ModelFixture m(KeySetup::none);
    QSignalSpy canStart(m.model.get(), &RelaydenAppModel::canStartServerChanged);
    QSignalSpy keyState(m.model.get(), &RelaydenAppModel::keyStateChanged);
    QSignalSpy canCheck(m.model.get(), &RelaydenAppModel::canCheckSDKChanged);
    // A single key edit emits each derived signal exactly once. The values are then read through
    // the Qt property system, as the UI reads them.
    m->setRelaydenKey(std::string(inlineKey));
    EXPECT_EQ(canStart.count(), 1);
    EXPECT_EQ(keyState.count(), 1);
    EXPECT_EQ(canCheck.count(), 1);
    EXPECT_TRUE(m->property("canStartServer").toBool());
    EXPECT_EQ(m->property("keyState").value<KeyState>(), KeyState::Ready);
}

// Every operation that reaches the store returns at once while the keyring takes its
// time: nothing queued on the main thread runs inside it, so nothing re-enters.
TEST(RelaydenAppModel, NoOperationTurnsTheEventLoopWhileTheKeyringIsSlow) {
    // Each operation that reaches the store is run behind a keyring read that is held. None of
    // them may wait in a nested event loop for that read.
    const std::pair<const char*, std::function<void(RelaydenAppModel&)>> operations[] = {
        {"launch", [](RelaydenAppModel& m) { m.startServerIfReady(); }},
        {"unlock", [](RelaydenAppModel& m) { m.startServer(true, true); }},
        {"check", [](RelaydenAppModel& m) { m.checkSDKConnectivity(); }},
        {"save", [](RelaydenAppModel& m) { m.saveSettings(); }},
        {"tray mode", [](RelaydenAppModel& m) { m.setMenuBarOnly(true); }},
        {"install", [](RelaydenAppModel& m) { m.install(AgentIntegrationID::pi); }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        ModelFixture m(KeySetup::keyringLocked);
        ASSERT_TRUE(launch(*m));
        m.fakes.store->hold();
        // This read is held at the keyring, so any store call the operation makes queues behind
        // it.
        m->startServerIfReady();  // a read that waits at the keyring, ahead of whatever comes
        bool ranInside = false;
        // A queued marker. It runs only when the event loop turns, so ranInside being false after
        // the operation shows that nothing ran the loop inside it.
        QMetaObject::invokeMethod(m.model.get(), [&] { ranInside = true; }, Qt::QueuedConnection);
        operation(*m);
        EXPECT_FALSE(ranInside);
        // Releasing the keyring and settling runs the queued marker, which shows that the loop
        // still works.
        m.fakes.store->release();
        ASSERT_TRUE(settle(*m));
        EXPECT_TRUE(ranInside);
    }
}

// A change the user makes while the keyring is read (during an unlock prompt, or a
// launch's read that takes long) is still there once the keyring answers.
TEST(RelaydenAppModel, AChangeMadeDuringASlowKeyReadSurvivesItsAnswer) {
    // launch holds the launch's own keyring read. unlock launches normally first and then holds
    // the read made by the unlock prompt.
    enum class Read { launch, unlock };
    struct Case {
        const char* name;
        Read read;
        std::function<void(ModelFixture&)> change;
        std::function<void(ModelFixture&)> check;
    };
    const Case cases[] = {
        {"tray mode switched on during the unlock prompt", Read::unlock,
         [](ModelFixture& m) { m->setMenuBarOnly(true); },
         [](ModelFixture& m) {
             EXPECT_TRUE(m->menuBarOnly());
             EXPECT_TRUE(m.fakes.store->stored->menuBarOnly);
             // Switching the tray mode during the unlock is saved, and it does not cancel the
             // unlock's read.
             EXPECT_EQ(m->keyState(), KeyState::Ready);  // and the key was read all the same
             EXPECT_EQ(m->settings().relaydenKey, "key_from_keyring_0123");
         }},
        {"a new key saved during the launch's read", Read::launch,
         [](ModelFixture& m) {
             m->setRelaydenKey(std::string("key_typed_meanwhile_0123"));
             m->saveSettings();
         },
         [](ModelFixture& m) {
             // A key saved while the launch's read is outstanding must win over that read's
             // answer. This holds in the settings, in the snapshot the server reads and in the
             // keyring.
             EXPECT_EQ(m->settings().relaydenKey, "key_typed_meanwhile_0123");
             EXPECT_EQ(m->settingsSnapshot()->read().relaydenKey, "key_typed_meanwhile_0123");
             EXPECT_EQ(m.fakes.store->keyringKey, "key_typed_meanwhile_0123");
             EXPECT_EQ(m->keyState(), KeyState::Ready);
             EXPECT_TRUE(m->isRunning());
         }},
        {"a new key saved during the unlock prompt", Read::unlock,
         [](ModelFixture& m) {
             m->setRelaydenKey(std::string("key_typed_meanwhile_0123"));
             m->saveSettings();
         },
         [](ModelFixture& m) {
             EXPECT_EQ(m->settings().relaydenKey, "key_typed_meanwhile_0123");
             EXPECT_EQ(m.fakes.store->keyringKey, "key_typed_meanwhile_0123");
         }},
        {"the connectivity check started during the launch's read", Read::launch,
         [](ModelFixture& m) {
             m->setRelaydenKey(std::string("key_typed_meanwhile_0123"));
             m->saveSettings();
             m->checkSDKConnectivity();
         },
         [](ModelFixture& m) {
             ASSERT_TRUE(spinUntil([&] { return !m->isCheckingSDK(); }));
             EXPECT_EQ(m->sdkCheckStatus(), SDKCheckStatus::Success);
             ASSERT_EQ(m.fakes.check->runs.size(), 1u);
             // The check started during the read runs with the newly typed key, not with whatever
             // the held read returns.
             EXPECT_EQ(m.fakes.check->runs[0].relaydenKey, "key_typed_meanwhile_0123");
             EXPECT_EQ(m->settings().relaydenKey, "key_typed_meanwhile_0123");
         }},
        {"the connectivity check of the saved key during the unlock prompt", Read::unlock,
         [](ModelFixture& m) { m->checkSDKConnectivity(); },
         [](ModelFixture& m) {
             ASSERT_TRUE(spinUntil([&] { return !m->isCheckingSDK(); }));
             EXPECT_EQ(m->sdkCheckStatus(), SDKCheckStatus::Success);
             ASSERT_EQ(m.fakes.check->runs.size(), 1u);
             // With nothing typed, the check started during the unlock uses the key that the
             // unlock reads.
             EXPECT_EQ(m.fakes.check->runs[0].relaydenKey, "key_from_keyring_0123");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelFixture m(KeySetup::keyringLocked);
        if (c.read == Read::unlock) {
            ASSERT_TRUE(launch(*m));
        }
        m.fakes.store->hold();
        if (c.read == Read::unlock) {
            m->startServer(true, true);
        } else {
            m->startServerIfReady();
        }
        // Waits until the read is really held at the keyring, so the change below lands while that
        // read is outstanding.
        ASSERT_TRUE(spinUntil([&] { return m.fakes.store->readsHeld() == 1; }));
        c.change(m);
        m.fakes.store->release();
        ASSERT_TRUE(settle(*m));
        c.check(m);
    }
}

// Whether a key is saved cannot be known while the keyring does not answer: with
// settings saved before, the window waits for it and says so, then gives up and says
// why; with nothing ever saved, or with settings left by a run whose key save stored
// nothing, there is no sign of a saved key: the key panel comes at once, and a keyring
// that comes later is still read.
TEST(RelaydenAppModel, KeyringWaitTable) {
    AppModelConfig config;
    // Short retry delays let the keyring be asked again many times within the test. The default
    // wait limit is 300 ms.
    config.keyringRetryFirst = std::chrono::milliseconds(10);
    config.keyringRetryLongest = std::chrono::milliseconds(20);
    config.keyringWaitLimit = std::chrono::milliseconds(300);
    // Runs twice. Once nothing was ever saved, and once the previous run saved settings while
    // keeping its key in memory only.
    for (bool memoryOnlySaveBefore : {false, true}) {
        SCOPED_TRACE(memoryOnlySaveBefore ? "settings left by a save that kept the key in memory" : "nothing saved");
        AppModelConfig watching = config;
        // A ten-minute limit, so the model never gives up while this loop is running.
        watching.keyringWaitLimit = std::chrono::minutes(10);
        std::vector<KeyState> shown;
        ModelFixture m(KeySetup::none, watching);
        FakeStore& store = *m.fakes.store;
        store.keyringAbsent = true;
        if (memoryOnlySaveBefore) {
            ASSERT_TRUE(KeyEntry::save(*m, QStringLiteral("key_kept_for_one_run_0123")));
            ASSERT_TRUE(settle(*m));
            ASSERT_TRUE(m->keyKeptInMemoryOnly());
            // A new model over the same fakes stands for the next launch after the memory-only
            // save.
            m.model = std::make_unique<RelaydenAppModel>(m.fakes.services(), watching);  // the next launch
        }
        QObject::connect(m.model.get(), &RelaydenAppModel::keyStateChanged, m.model.get(),
                         [&] { shown.push_back(m->keyState()); });
        m->startServerIfReady();
        // Nothing shows that a key was saved, so the model does not wait. It shows the key panel
        // at once, even though the keyring is absent.
        EXPECT_EQ(m->keyState(), KeyState::NoKey);
        EXPECT_FALSE(m->waitingForKeyring());
        EXPECT_EQ(m->statusText().toStdString(), AppTexts::enterKeyToStart);
        // Asked again, and meanwhile nothing but the key panel.
        ASSERT_TRUE(spinUntil([&] { return store.read([](FakeStore& s) { return s.resolutions.size(); }) >= 2; }));
        EXPECT_EQ(m->keyringNotice(), QString());
        EXPECT_EQ(m->statusText().toStdString(), AppTexts::enterKeyToStart);
        EXPECT_FALSE(m->isRunning());
        EXPECT_TRUE(shown.empty());
        // A keyring comes, holding a key saved by a run before: read without the user, and the
        // server starts. Not the key typed last: that one is told not stored, and this one held locked.
        store.read([](FakeStore& s) {
            s.keyringKey = "key_from_keyring_0123";
            return s.keyringAbsent = false;
        });
        ASSERT_TRUE(spinUntil([&] { return m->isRunning(); }));
        // After a memory-only save, the found key is held locked rather than read into the
        // settings, and keyOfLastRunNotStored reports it. Otherwise it is read and the state is
        // Ready.
        const KeyState state = memoryOnlySaveBefore ? KeyState::KeyLocked : KeyState::Ready;
        EXPECT_EQ(m->keyState(), state);
        EXPECT_EQ(m->keyOfLastRunNotStored(), memoryOnlySaveBefore);
        EXPECT_EQ(m->settings().relaydenKey, memoryOnlySaveBefore ? "" : "key_from_keyring_0123");
        EXPECT_EQ(m->statusText().toStdString(), memoryOnlySaveBefore ? AppTexts::listeningWithLockedKey(base(m->port()))
                                                                      : AppTexts::listeningOn(base(m->port())));
        // Exactly one key state change is shown over the whole wait, and no prompt is ever made.
        EXPECT_EQ(shown, std::vector<KeyState>{state});
        EXPECT_EQ(store.read([](FakeStore& s) { return s.prompts; }), 0);
    }
    {  // Saved before, no keyring: the server listens with the key locked, waiting for the keyring.
        AppModelConfig waiting = config;
        waiting.keyringWaitLimit = std::chrono::minutes(10);
        ModelFixture m(KeySetup::keyringOnly, waiting);
        m.fakes.store->keyringAbsent = true;
        // Saved settings point to a keyring key, so an absent keyring puts the model into waiting
        // with the key locked, rather than into NoKey.
        m->startServerIfReady();
        EXPECT_EQ(m->keyState(), KeyState::KeyLocked);
        EXPECT_TRUE(m->waitingForKeyring());
        EXPECT_EQ(m->keyringNotice().toStdString(), AppTexts::waitingForKeyStore());
        ASSERT_TRUE(spinUntil([&] { return m->isRunning(); }));
        EXPECT_EQ(m->statusText().toStdString(), AppTexts::listeningWaitingForKeyStore(base(m->port())));
        // Requests are told what the key waits for, not to unlock it.
        EXPECT_TRUE(m->settingsSnapshot()->read().keyringNotAnswering);
        auto answer = httpExchange(m->port(), httpRequestText("POST", "/v1/chat/completions",
                                                              R"({"model":"composer-2.5","messages":[{"role":"user","content":"hi"}]})",
                                                              {{"Authorization", "Bearer nimbus-quart"},
                                                               {"Content-Type", "application/json"}}));
        EXPECT_EQ(answer.status, 401);
        EXPECT_NE(answer.body.find(RelaydenError::keyringNotAnswering().errorDescription()), std::string::npos)
            << answer.body;
        EXPECT_EQ(m->keyHealthText().toStdString(), AppTexts::waitingForKeyStoreTitle());
    }
    {  // The same wait given up: whatever the order of the keyring's answers and the limit, the key panel comes.
        ModelFixture m(KeySetup::keyringOnly, config);
        m.fakes.store->keyringAbsent = true;
        m->startServerIfReady();
        EXPECT_TRUE(m->waitingForKeyring());
        // With the 300 ms limit the wait ends. The model stops, shows NoKey and the never-answered
        // text, and has made more than one attempt.
        ASSERT_TRUE(spinUntil([&] { return !m->waitingForKeyring(); }));
        EXPECT_EQ(m->keyState(), KeyState::NoKey);
        EXPECT_FALSE(m->isRunning());
        EXPECT_EQ(m->keyringNotice().toStdString(), AppTexts::keyStoreNeverAnswered());
        EXPECT_EQ(m->statusText().toStdString(), AppTexts::keyStoreNeverAnswered());
        EXPECT_GT(m.fakes.store->resolutions.size(), 1u);
        ASSERT_TRUE(settle(*m));
        // Nothing was deleted on the strength of it.
        m->setMenuBarOnly(true);
        ASSERT_TRUE(settle(*m));
        EXPECT_TRUE(m.fakes.store->keyringKey.has_value());
    }
    {  // Saved before, a keyring that answers late: the server starts meanwhile, the key follows.
        AppModelConfig slow = config;
        slow.keyringWaitLimit = std::chrono::minutes(10);
        // Reads that take longer than 50 ms are not awaited before starting. The held read lets
        // the server start with the key locked, and the key becomes Ready once the read is
        // released.
        slow.keyringAnswerLimit = std::chrono::milliseconds(50);
        ModelFixture m(KeySetup::keyringOnly, slow);
        m.fakes.store->hold();
        m->startServerIfReady();
        EXPECT_TRUE(m->waitingForKeyring());
        EXPECT_FALSE(m->isRunning());
        ASSERT_TRUE(spinUntil([&] { return m->isRunning(); }));
        EXPECT_EQ(m->keyState(), KeyState::KeyLocked);
        m.fakes.store->release();
        ASSERT_TRUE(settle(*m));
        EXPECT_EQ(m->keyState(), KeyState::Ready);
        EXPECT_FALSE(m->waitingForKeyring());
        EXPECT_EQ(m->statusText().toStdString(), AppTexts::listeningOn(base(m->port())));
    }
}

// Quitting with the keyring's prompt open ends the shut-down without its answer, and
// leaves the call as it is: no cancel reaches the keyring.
TEST(RelaydenAppModel, QuittingLeavesAnOpenPromptAsItIs) {
    ModelFixture m(KeySetup::keyringLocked);
    ASSERT_TRUE(launch(*m));
    m.fakes.store->hold();
    m->startServer(true, true);
    // The unlock's read is held at the keyring, standing for a prompt that is still open.
    ASSERT_TRUE(spinUntil([&] { return m.fakes.store->readsHeld() == 1; }));
    QSignalSpy finished(m.model.get(), &RelaydenAppModel::shutdownFinished);
    m->shutdown();
    ASSERT_TRUE(spinUntil([&] { return finished.count() == 1; }));
    // Shutdown finishes without that answer. The store call is still pending and still held, so it
    // was not cancelled.
    EXPECT_TRUE(m->storeCallsPending());
    EXPECT_EQ(m.fakes.store->readsHeld(), 1);
    EXPECT_FALSE(m->isRunning());
}

namespace {

// True once the latest recorded save carries the given tray mode. The fake is accessed through its
// read helper.
bool fileSaved(FakeStore& store, bool menuBarOnly) {
    return store.read([&](FakeStore& s) { return !s.saves.empty() && s.saves.back().menuBarOnly == menuBarOnly; });
}

}  // namespace

// Unlock Key's prompt, never answered: the settings still reach the file. Then
// gnome-keyring ends: the unlock ends with it, the window waits for a keyring, a later
// save lands, and once a keyring is back Unlock Key asks again.
TEST(RelaydenAppModel, APromptNeverAnsweredThenAVanishedKeyringHoldsUpNothing) {
    AppModelConfig config;
    config.keyringRetryFirst = std::chrono::milliseconds(10);
    config.keyringRetryLongest = std::chrono::milliseconds(20);
    ModelFixture m(KeySetup::keyringLocked, config);
    FakeStore& store = *m.fakes.store;
    ASSERT_TRUE(launch(*m));
    // Prompts are held open, so the unlock is left waiting for an answer.
    store.holdPrompts();
    m->startServer(true, true);
    ASSERT_TRUE(spinUntil([&] { return store.promptsOpen() == 1; }));
    m->setMenuBarOnly(true);
    // A settings change is written even while the prompt is open.
    ASSERT_TRUE(spinUntil([&] { return fileSaved(store, true); }));
    EXPECT_EQ(store.promptsOpen(), 1);

    // The keyring goes away. The open unlock ends, the model waits for a keyring with the key
    // locked, and the server keeps running.
    store.vanish();
    ASSERT_TRUE(spinUntil([&] { return m->waitingForKeyring(); }));
    EXPECT_EQ(m->keyState(), KeyState::KeyLocked);
    EXPECT_TRUE(m->isRunning());
    m->setMenuBarOnly(false);
    ASSERT_TRUE(spinUntil([&] { return fileSaved(store, false); }));

    // A keyring comes back, still locked: Unlock Key is offered again, and asks.
    store.comeBack();
    ASSERT_TRUE(spinUntil([&] { return !m->waitingForKeyring(); }));
    EXPECT_EQ(m->keyState(), KeyState::KeyLocked);
    EXPECT_FALSE(m->settingsSnapshot()->read().keyringNotAnswering);
    store.answerPrompts();
    m->startServer(true, true);
    ASSERT_TRUE(settle(*m));
    EXPECT_EQ(store.read([](FakeStore& s) { return s.prompts; }), 2);
    EXPECT_EQ(m->keyState(), KeyState::Ready);
    EXPECT_EQ(m->settings().relaydenKey, "key_from_keyring_0123");
}

// Save Key into the locked keyring, its prompt never answered: the key serves this run
// but is not called verified; the keyring ends, and the window says the key is kept for
// this run only.
TEST(RelaydenAppModel, AKeyWhoseSaveWaitsAtAVanishingPromptIsKeptForThisRunAndSaidSo) {
    ModelFixture m(KeySetup::keyringLocked);
    FakeStore& store = *m.fakes.store;
    ASSERT_TRUE(launch(*m));
    store.holdPrompts();
    // The save's keyring write waits at a held prompt. The key is used and checked meanwhile, but
    // its health stays Unchecked with the being-stored text rather than Verified.
    ASSERT_TRUE(KeyEntry::save(*m, QStringLiteral("key_typed_at_the_prompt_0123")));
    ASSERT_TRUE(spinUntil([&] { return store.promptsOpen() == 1 && !m->isCheckingSDK(); }));
    EXPECT_EQ(m->sdkCheckStatus(), SDKCheckStatus::Success);
    EXPECT_EQ(m->keyHealth(), RelaydenAppModel::KeyHealth::Unchecked);
    EXPECT_EQ(m->keyHealthText().toStdString(), AppTexts::keyBeingStored());
    EXPECT_EQ(m->keyState(), KeyState::Ready);
    m->setMenuBarOnly(true);
    ASSERT_TRUE(spinUntil([&] { return fileSaved(store, true); }));

    // When the keyring goes away, the pending write fails. The key becomes kept for this run only,
    // with that warning and NeedsAttention, and requests still use it.
    store.vanish();
    ASSERT_TRUE(settle(*m));
    EXPECT_TRUE(m->keyKeptInMemoryOnly());
    EXPECT_EQ(m->lastErrorText().toStdString(), AppTexts::keyKeptInMemoryOnly());
    EXPECT_EQ(m->keyHealth(), RelaydenAppModel::KeyHealth::NeedsAttention);
    EXPECT_EQ(m->settingsSnapshot()->read().relaydenKey, "key_typed_at_the_prompt_0123");
}

// Two keys saved one after the other, the first one's check held: a check's result
// counts only for the key it ran with, and the second key gets its own check, whichever
// came first, the second save or the first check's answer.
TEST(RelaydenAppModel, TwoSavesInARowShowOnlyTheSecondKeysOwnCheck) {
    constexpr const char* first = "key_first_0123456789";
    constexpr const char* second = "key_second_0123456789";
    using Health = RelaydenAppModel::KeyHealth;
    struct Case {
        const char* name;
        bool secondSaveWhileTheFirstCheckRuns;
        bool firstValid, secondValid;
        Health expected;
        std::string text;
    };
    // In each case the second key's own result is expected. A valid first key must never show as
    // Verified for the second key.
    const Case cases[] = {
        {"second save during the first check, first valid", true, true, false, Health::NeedsAttention,
         "Invalid API key"},
        {"second save during the first check, second valid", true, false, true, Health::Verified,
         "Verified: Composer routing responded."},
        {"second save after the first check, first valid", false, true, false, Health::NeedsAttention,
         "Invalid API key"},
        {"second save after the first check, second valid", false, false, true, Health::Verified,
         "Verified: Composer routing responded."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelFixture m(KeySetup::none);
        FakeConnectivityCheck& check = *m.fakes.check;
        // The fake check judges validity by the key it was given, so each key's result is fixed
        // per case. An invalid key throws "Invalid API key".
        check.answer = [&c, first](const RelaydenSettings& settings) {
            bool valid = settings.relaydenKey == first ? c.firstValid : c.secondValid;
            if (!valid) throw std::runtime_error("Invalid API key");
            return CursorSDKOutput{"OK", {}, "agent", "run"};
        };
        check.hold();
        ASSERT_TRUE(KeyEntry::save(*m, QString::fromUtf8(first)));
        ASSERT_TRUE(spinUntil([&] { return check.held() == 1; }));
        // In the after cases the first check is released and completes before the second save. The
        // check is then held again so that the second check can be released below.
        if (!c.secondSaveWhileTheFirstCheckRuns) {
            check.release();
            ASSERT_TRUE(spinUntil([&] { return !m->isCheckingSDK(); }));
            check.hold();
        }
        // From the second save on, the button never shows a result of the first key's check.
        std::vector<RelaydenAppModel::KeyButton> shown;
        // Records the key button at each health change from the second save on.
        QObject::connect(m.model.get(), &RelaydenAppModel::keyHealthChanged, m.model.get(),
                         [&] { shown.push_back(m->keyButton()); });
        ASSERT_TRUE(KeyEntry::save(*m, QString::fromUtf8(second)));
        // The second save resets health to Checking straight away, whatever the first check's
        // state is.
        EXPECT_EQ(m->keyHealth(), Health::Checking);
        check.release();
        ASSERT_TRUE(spinUntil([&] { return !m->isCheckingSDK(); }));
        ASSERT_TRUE(settle(*m));
        // Both keys were checked, in save order. Only the second result is shown at the end.
        EXPECT_EQ(check.keys(), (std::vector<std::string>{first, second}));
        EXPECT_EQ(m->keyHealth(), c.expected);
        EXPECT_EQ(m->keyHealthText().toStdString(), c.text);
        // No Verified or NeedsAttention button recorded after the second save may carry the first
        // key's result text.
        for (const auto& button : shown) {
            if (button.health == Health::Verified || button.health == Health::NeedsAttention) {
                EXPECT_EQ(button.text, c.text);
            }
        }
    }
}

}  // namespace
}  // namespace relayden::testing
