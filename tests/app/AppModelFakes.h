#pragma once
// Recording stand-ins for the application model's services, and helpers that
// drive the model's main thread.

#include <QCoreApplication>
#include <QEventLoop>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/model/AppModelServices.h"
#include "app/model/RelaydenAppModel.h"
#include "app/model/SystemServices.h"
#include "settings/AppSettingsStoreError.h"
#include "support/Text.h"
#include "testlib/PortHelpers.h"

namespace relayden::testing {

// Holds the threads that pass it while it is shut; counts them.
class Gate {
public:
    void shut() {
        std::lock_guard guard(lock_);
        shut_ = true;
    }
    void open() {
        {
            std::lock_guard guard(lock_);
            shut_ = false;
        }
        opened_.notify_all();
    }
    void pass() {
        std::unique_lock guard(lock_);
        ++waiting_;
        opened_.wait(guard, [this] { return !shut_; });
        --waiting_;
    }
    int waiting() {
        std::lock_guard guard(lock_);
        return waiting_;
    }

private:
    std::mutex lock_;
    std::condition_variable opened_;
    bool shut_ = false;
    int waiting_ = 0;
};

// Behaves as the settings store does, with the keyring as a few fields. Its calls run
// on the model's store lanes: set the fields before the model asks, read them once the
// model has its answers (settle()), or through the locked readers while calls wait.
class FakeStore : public AppSettingsStoring {
public:
    std::optional<RelaydenSettings> stored;
    bool savedBefore = true;       // the settings file exists (settings were saved in an earlier run)
    std::optional<std::string> keyringKey;
    bool keyringLocked = false;    // reading needs the user's unlock
    bool userDeclines = false;     // the user refuses the unlock prompt
    bool keyringAbsent = false;    // no keyring on the bus: it cannot say whether a key is saved
    // The mark of a key save asked and not seen stored: loadLocal tells it, as of a last run,
    // until it is settled.
    bool keySaveMark = false;
    // The mark of a key save that stored no key: the settings file is then no sign of a saved key.
    bool noKeyStoredMark = false;
    std::vector<RelaydenSettings> saves;     // the settings file's saves
    std::vector<RelaydenSettings> keySaves;  // the key's saves
    std::vector<bool> resolutions;  // allowUserPrompt of each resolution
    int prompts = 0;
    AppSettingsSaveResult nextSaveResult;

    LocalSettings loadLocal() override {
        std::lock_guard guard(lock_);
        LocalSettings local;
        local.settings = stored.value_or(RelaydenSettings{});
        local.settings.keychainRelaydenKeyAvailable = local.settings.hasInlineRelaydenKey();
        local.keyMayBeSaved = stored.has_value() && savedBefore && !noKeyStoredMark;
        // A launch loads: what was asked before is an earlier run's.
        askedThisRun_ = false;
        if (keySaveMark) local.keyOfLastRunNotStored = KeySaveMarks::Unstored{};
        return local;
    }
    void keySaveAsked(const std::string&) override {
        std::lock_guard guard(lock_);
        keySaveMark = true;
        askedThisRun_ = true;
    }
    void keyOfLastRunSettled() override {
        std::lock_guard guard(lock_);
        if (!askedThisRun_) keySaveMark = false;
    }
    AppSettingsSaveResult saveKey(const RelaydenSettings& settings) override {
        std::unique_lock guard(lock_);
        keySaves.push_back(settings);
        AppSettingsSaveResult result;
        result.keyKeptInMemoryOnly = nextSaveResult.keyKeptInMemoryOnly;
        if (settings.hasInlineRelaydenKey()) {
            if (keyringLocked && !keyringAbsent) {
                // Into the locked keyring: its prompt asks the user to unlock it first.
                guard.unlock();
                prompt_.pass();
                guard.lock();
            }
            if (keyringAbsent) result.keyKeptInMemoryOnly = true;
            // A key not stored leaves the marks as they were.
            if (!result.keyKeptInMemoryOnly) {
                keyringKey = text::trimmed(settings.relaydenKey);
                keySaveMark = false;
                noKeyStoredMark = false;
            }
        } else if (!settings.keychainRelaydenKeyAvailable && !keyringAbsent) {
            keyringKey.reset();
            noKeyStoredMark = true;
        }
        return result;
    }
    AppSettingsSaveResult saveSettingsFile(const RelaydenSettings& settings) override {
        std::lock_guard guard(lock_);
        saves.push_back(settings);
        // Settings saved for the first time are no sign of a saved key unless one is known stored.
        if (!savedBefore && !keyringKey) noKeyStoredMark = true;
        savedBefore = true;
        stored = settings;
        stored->relaydenKey.clear();
        AppSettingsSaveResult result = nextSaveResult;
        result.keyKeptInMemoryOnly = false;
        return result;
    }
    RelaydenSettings resolvingRelaydenKey(const RelaydenSettings& settings, bool allowUserPrompt) override {
        gate_.pass();
        std::unique_lock guard(lock_);
        resolutions.push_back(allowUserPrompt);
        if (settings.hasInlineRelaydenKey()) return settings;
        if (keyringAbsent) throw AppSettingsStoreError::secretServiceUnavailable();
        if (!keyringKey) throw AppSettingsStoreError::missingRelaydenKey();
        if (keyringLocked) {
            if (!allowUserPrompt) throw AppSettingsStoreError::keychainPermissionRequired();
            prompts += 1;
            guard.unlock();
            prompt_.pass();
            guard.lock();
            // The keyring ended with its prompt open: the store ends the call so.
            if (keyringAbsent) throw AppSettingsStoreError::secretServiceUnavailable();
            // The item is still there: a refusal leaves it locked, not missing.
            if (userDeclines) throw AppSettingsStoreError::keychainPermissionRequired();
            keyringLocked = false;
        }
        RelaydenSettings resolved = settings;
        resolved.relaydenKey = *keyringKey;
        resolved.keychainRelaydenKeyAvailable = true;
        return resolved;
    }

    // A slow keyring: key reads wait until release(), and the calls behind them in their lane.
    void hold() { gate_.shut(); }
    void release() { gate_.open(); }
    // How many key reads wait now.
    int readsHeld() { return gate_.waiting(); }
    // The keyring's prompt stays open, nobody answering it, until answerPrompts() or
    // vanish(): unlocks, and key saves into the locked keyring, wait at it.
    void holdPrompts() { prompt_.shut(); }
    void answerPrompts() { prompt_.open(); }
    int promptsOpen() { return prompt_.waiting(); }
    // gnome-keyring ends: the calls waiting at its prompt end, as the real store ends
    // them, and the keyring is absent until comeBack().
    void vanish() {
        {
            std::lock_guard guard(lock_);
            keyringAbsent = true;
        }
        prompt_.open();
    }
    void comeBack() {
        std::lock_guard guard(lock_);
        keyringAbsent = false;
    }
    // The fields while calls may still run.
    template <typename Read>
    auto read(Read what) {
        std::lock_guard guard(lock_);
        return what(*this);
    }

private:
    std::mutex lock_;
    bool askedThisRun_ = false;
    Gate gate_;
    Gate prompt_;
};

// The real settings store over the given settings and keyring, its port RELAYDEN_PORT's;
// it counts the settings file's saves.
class RealStore : public SettingsStoreService {
public:
    RealStore(std::shared_ptr<SettingsBytesStore> settings, std::shared_ptr<SecretStore> keyring, std::uint16_t port)
        : SettingsStoreService(std::make_unique<AppSettingsStore>(
              std::move(settings), Environment{{"RELAYDEN_PORT", std::to_string(port)}},
              [] { return AppSettingsStore::TransportDefaults(); }, std::move(keyring),
              AppSettingsStore::defaultKeychainService, std::vector<std::string>{},
              AppSettingsStore::defaultKeychainAccount)) {}
    AppSettingsSaveResult saveSettingsFile(const RelaydenSettings& settings) override {
        AppSettingsSaveResult saved = SettingsStoreService::saveSettingsFile(settings);
        ++fileSaves;
        return saved;
    }
    std::atomic<int> fileSaves{0};
};

// A keyring whose daemon can be stopped, as SIGSTOP does: while it is frozen every call waits.
class FreezableKeyring : public SecretStore {
public:
    explicit FreezableKeyring(std::shared_ptr<SecretStore> keyring) : keyring_(std::move(keyring)) {}
    void freeze() { gate_.shut(); }
    void thaw() { gate_.open(); }
    // How many calls wait in it now.
    int held() { return gate_.waiting(); }

    SecretLookupStatus find(const std::string& service, const std::string& account) override {
        gate_.pass();
        return keyring_->find(service, account);
    }
    SecretLookup read(const std::string& service, const std::string& account, bool allowUserPrompt) override {
        gate_.pass();
        return keyring_->read(service, account, allowUserPrompt);
    }
    SecretWriteStatus write(const std::string& service, const std::string& account, std::string_view secret) override {
        gate_.pass();
        return keyring_->write(service, account, secret);
    }
    bool remove(const std::string& service, const std::string& account) override {
        gate_.pass();
        return keyring_->remove(service, account);
    }

private:
    std::shared_ptr<SecretStore> keyring_;
    Gate gate_;
};

class FakeProvisioner : public AgentProvisioning {
public:
    struct Install {
        AgentIntegrationID id;
        RelaydenSettings settings;
    };
    std::vector<Install> installs;
    std::vector<std::uint16_t> statusPorts;  // the port of each statuses() call
    std::function<void(AgentIntegrationID)> failInstall;
    // Rows as given, in place of the six agents' rows worked out from the installs.
    std::optional<std::vector<AgentIntegrationStatus>> rows;

    std::vector<AgentIntegrationStatus> statuses(const RelaydenSettings& settings) override {
        statusPorts.push_back(settings.port);
        if (rows) return *rows;
        std::vector<AgentIntegrationStatus> rows;
        for (auto id : {AgentIntegrationID::opencode, AgentIntegrationID::codex, AgentIntegrationID::vscode,
                        AgentIntegrationID::cline, AgentIntegrationID::kilo, AgentIntegrationID::pi}) {
            bool installed = false;
            for (const auto& done : installs) installed = installed || (done.id == id && done.settings.port == settings.port);
            rows.push_back({id, installed, std::nullopt, installed ? "Installed" : "Ready to install", true});
        }
        return rows;
    }
    void install(AgentIntegrationID id, const RelaydenSettings& settings) override {
        if (failInstall) failInstall(id);
        installs.push_back({id, settings});
    }
};

class FakeConnectivityCheck : public ConnectivityChecking {
public:
    std::function<CursorSDKOutput(const RelaydenSettings&)> answer = [](const RelaydenSettings&) {
        return CursorSDKOutput{"OK", {}, "agent", "run"};
    };
    std::mutex lock;
    std::vector<RelaydenSettings> runs;

    CursorSDKOutput run(const RelaydenSettings& settings, std::chrono::nanoseconds) override {
        {
            std::lock_guard guard(lock);
            runs.push_back(settings);
        }
        gate_.pass();
        return answer(settings);
    }
    // Checks started wait to answer until release().
    void hold() { gate_.shut(); }
    void release() { gate_.open(); }
    int held() { return gate_.waiting(); }
    // The keys of the runs so far.
    std::vector<std::string> keys() {
        std::lock_guard guard(lock);
        std::vector<std::string> keys;
        for (const auto& run : runs) keys.push_back(run.relaydenKey);
        return keys;
    }

private:
    Gate gate_;
};

class FakeBridge : public BridgeLifecycle {
public:
    std::vector<RelaydenSettings> warmUps;

    void warmUp(const RelaydenSettings& settings) override { warmUps.push_back(settings); }
    void shutdown() override {
        shutdowns_ += 1;
        gate_.pass();
    }
    // shutdown() waits until release().
    void hold() { gate_.shut(); }
    void release() { gate_.open(); }
    int shutdownCount() const { return shutdowns_; }

private:
    std::atomic<int> shutdowns_{0};
    Gate gate_;
};

class FakeLoginItem : public LoginItemService {
public:
    bool enabled = false;
    std::optional<std::string> failure;
    std::vector<bool> changes;

    bool isEnabled() const override { return enabled; }
    void setEnabled(bool value) override {
        changes.push_back(value);
        if (failure) throw std::runtime_error(*failure);
        enabled = value;
    }
};

// A harness for the local server that checks a request's key as the real one does and
// answers at once.
class IdleHarness : public CursorSDKHarness {
public:
    void validate(const RelaydenSettings& settings, const std::optional<std::string>& authorization) const override {
        AgentKeys::validate(settings, authorization);
    }
    std::shared_ptr<CursorSDKEventQueue> stream(const PreparedChatRequest&, const RelaydenSettings&,
                                                const std::optional<std::string>&) const override {
        auto queue = std::make_shared<CursorSDKEventQueue>();
        queue->push(CursorSDKStreamEvent::done({"OK", {}, "agent", "run"}));
        queue->close();
        return queue;
    }
};

struct FakeServices {
    std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
    std::shared_ptr<FakeProvisioner> provisioner = std::make_shared<FakeProvisioner>();
    std::shared_ptr<FakeConnectivityCheck> check = std::make_shared<FakeConnectivityCheck>();
    std::shared_ptr<FakeBridge> bridge = std::make_shared<FakeBridge>();
    std::shared_ptr<FakeLoginItem> loginItem = std::make_shared<FakeLoginItem>();

    AppModelServices services() const {
        return {store, provisioner, check, bridge, loginItem, std::make_shared<IdleHarness>()};
    }
};

enum class KeySetup { none, keyringOnly, keyringLocked, inlineKey };

// The real model over the fakes, its stored port the first of a run of two free ones.
struct ModelFixture {
    static constexpr const char* inlineKey = "key_inline_0123456789";

    FakeServices fakes;
    std::unique_ptr<RelaydenAppModel> model;
    PortRun ports;

    // busyPorts: how many of the run are held by the test; rows: the provisioner's rows in place of its own.
    explicit ModelFixture(KeySetup setup, AppModelConfig config = {}, int busyPorts = 0,
                          std::optional<std::vector<AgentIntegrationStatus>> rows = std::nullopt)
        : ports(2, busyPorts) {
        fakes.provisioner->rows = std::move(rows);
        store(fakes, setup, ports.first());
        model = std::make_unique<RelaydenAppModel>(fakes.services(), config);
    }
    // Settings on the given port and the key where the setup puts it.
    static void store(FakeServices& fakes, KeySetup setup, std::uint16_t port) {
        RelaydenSettings stored;
        stored.port = port;
        if (setup == KeySetup::inlineKey) stored.relaydenKey = inlineKey;
        if (setup == KeySetup::keyringOnly || setup == KeySetup::keyringLocked) fakes.store->keyringKey = "key_from_keyring_0123";
        fakes.store->keyringLocked = setup == KeySetup::keyringLocked;
        fakes.store->stored = stored;
        // Only the port: no earlier run saved anything.
        fakes.store->savedBefore = setup != KeySetup::none;
    }
    ~ModelFixture() {
        fakes.store->release();
        fakes.store->answerPrompts();
        fakes.check->release();
        fakes.bridge->release();
    }
    RelaydenAppModel& operator*() { return *model; }
    RelaydenAppModel* operator->() { return model.get(); }
};

// Runs the main thread's events until the condition holds (or a generous limit passes).
inline bool spinUntil(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(300)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents();
    }
    return true;
}

// Runs the main thread's events until every store call of the model has answered.
inline bool settle(const RelaydenAppModel& model) {
    return spinUntil([&] { return !model.storeCallsPending(); });
}

// The launch as the application does it: the saved key read without a prompt, then the start.
inline bool launch(RelaydenAppModel& model) {
    model.startServerIfReady();
    return settle(model);
}

}  // namespace relayden::testing
