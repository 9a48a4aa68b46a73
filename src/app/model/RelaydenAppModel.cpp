#include "app/model/RelaydenAppModel.h"

#include <exception>
#include <thread>

#include "app/model/AppTexts.h"
#include "app/model/ModelLink.h"
#include "model/RelaydenError.h"
#include "server/LocalAPIServer.h"
#include "server/RelaydenRuntime.h"
#include "support/Text.h"

namespace relayden {

using Lane = StoreQueue::Lane;

RelaydenAppModel::RelaydenAppModel(AppModelServices services, AppModelConfig config, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      config_(std::move(config)),
      snapshot_(std::make_shared<SettingsSnapshot>()),
      link_(std::make_shared<ModelLink>(this)),
      storeQueue_(std::make_unique<StoreQueue>(link_)),
      statusText_(AppTexts::stopped) {
    LocalSettings loaded = services_.store->loadLocal();
    keyReader_ = new SavedKeyReader(*this, *storeQueue_, services_.store, config_, loaded.keyMayBeSaved, this);
    loaded.settings.launchAtLogin = services_.loginItem->isEnabled();
    setSettings(loaded.settings);
    snapshot_->publish(settings_);
    setIntegrations(services_.provisioner->statuses(settings_));
    updateStatusText();
    // The key typed last in the last run was not stored: the key there now is an older one,
    // or none, and it is used only once the user asks. Unless the launch's read finds that
    // very key (its save reached the keyring after the run ended), the read's answer tells.
    keyOfLastRun_ = loaded.keyOfLastRunNotStored;
    holdSavedKey_ = keyOfLastRun_.has_value();
}

RelaydenAppModel::~RelaydenAppModel() {
    link_->modelGone();
    snapshot_->ownerGone();
    runtime_.reset();
}

RelaydenRuntime& RelaydenAppModel::runtime() {
    if (!runtime_) {
        auto link = link_;
        auto snapshot = snapshot_;
        auto bridge = services_.bridge;
        runtime_ = std::make_shared<RelaydenRuntime>(RelaydenRuntime::Options{
            .settings = [snapshot] { return snapshot->read(); },
            // The model is used only on its own thread, and only while it lives.
            .observer = [link, model = this](const LocalAPIRequestEvent& event) {
                link->post([model, event] { model->recordRequest(event); });
            },
            .harness = services_.serverHarness,
            // The process's own bridge, which the services' bridge stops.
            .bridge = nullptr,
            .stopBridge = [bridge] { bridge->shutdown(); },
            .responseStateLimit = config_.responseStateLimit,
            .listener = config_.listener,
            // The model warms the bridge up once the server listens.
            .warmUpBridge = false,
        });
    }
    return *runtime_;
}

bool RelaydenAppModel::serverListening() const { return runtime_ && runtime_->port().has_value(); }

QString RelaydenAppModel::baseURL() const { return QString::fromStdString(settings_.baseURL()); }

QString RelaydenAppModel::chatCompletionsURL() const {
    return QString::fromStdString(settings_.baseURL() + "/chat/completions");
}

RelaydenAppModel::KeyState RelaydenAppModel::keyState() const {
    if (!canStartServer()) return KeyState::NoKey;
    if (needsKeychainPermission_) return KeyState::KeyLocked;
    return KeyState::Ready;
}

RelaydenAppModel::KeyButton RelaydenAppModel::keyButton() const {
    return keyButtonFor({.key = keyState(),
                         .waitingForKeyring = waitingForKeyring(),
                         .checking = isCheckingSDK_,
                         .check = sdkCheckState_,
                         .keySavePending = keySavesPending_ > 0,
                         .keyKeptInMemoryOnly = keyKeptInMemoryOnly()});
}

RelaydenAppModel::KeyButton RelaydenAppModel::keyButtonFor(const KeyFacts& facts) {
    if (facts.checking) return {KeyHealth::Checking, AppTexts::keyChecking};
    switch (facts.key) {
        case KeyState::NoKey: return {KeyHealth::NeedsAttention, AppTexts::enterKeyToStart};
        case KeyState::KeyLocked:
            return {KeyHealth::NeedsAttention,
                    facts.waitingForKeyring ? AppTexts::waitingForKeyStoreTitle() : AppTexts::keyLockedInKeyStore()};
        case KeyState::Ready: break;
    }
    if (facts.check.status == SDKCheckStatus::Failure) return {KeyHealth::NeedsAttention, facts.check.text};
    if (facts.keyKeptInMemoryOnly) return {KeyHealth::NeedsAttention, AppTexts::keyKeptInMemoryOnly()};
    // Not verified before the keyring has it: a quit meanwhile would lose it.
    if (facts.keySavePending) return {KeyHealth::Unchecked, AppTexts::keyBeingStored()};
    if (facts.check.status == SDKCheckStatus::Success) {
        return {KeyHealth::Verified, AppTexts::keyVerified(facts.check.text)};
    }
    return {KeyHealth::Unchecked, AppTexts::keyNotChecked};
}
QVariantList RelaydenAppModel::integrationList() const {
    QVariantList list;
    for (const auto& status : integrations_) {
        QVariantMap row;
        row["id"] = QString::fromUtf8(AgentIntegration::rawValue(status.id));
        row["displayName"] = QString::fromUtf8(AgentIntegration::displayName(status.id));
        row["installed"] = status.installed;
        row["configPath"] = status.configPath ? QString::fromStdString(text::fromSystemEncoding(*status.configPath)) : QString();
        row["detail"] = QString::fromStdString(status.detail);
        row["canInstall"] = status.canInstall;
        row["needsUpdate"] = status.needsUpdate();
        row["actionTitle"] = QString::fromStdString(status.actionTitle());
        list.append(row);
    }
    return list;
}

QVariantMap RelaydenAppModel::apiActivityMap() const {
    QVariantMap map;
    map["totalRequests"] = qint64(apiActivity_.totalRequests);
    map["successfulRequests"] = qint64(apiActivity_.successfulRequests);
    map["failedRequests"] = qint64(apiActivity_.failedRequests);
    map["streamingRequests"] = qint64(apiActivity_.streamingRequests);
    map["inputTokens"] = qint64(apiActivity_.inputTokens);
    map["outputTokens"] = qint64(apiActivity_.outputTokens);
    map["cachedInputTokens"] = qint64(apiActivity_.cachedInputTokens);
    map["costDollars"] = apiActivity_.costDollars;
    return map;
}

QString RelaydenAppModel::keyringNotice() const {
    switch (keyReader_->wait()) {
        case SavedKeyReader::Wait::waiting: return QString::fromStdString(AppTexts::waitingForKeyStore());
        case SavedKeyReader::Wait::gaveUp: return QString::fromStdString(AppTexts::keyStoreNeverAnswered());
        case SavedKeyReader::Wait::watching:
        case SavedKeyReader::Wait::none: break;
    }
    return {};
}

void RelaydenAppModel::setRelaydenKey(const std::string& key) {
    if (key == settings_.relaydenKey) return;
    RelaydenSettings next = settings_;
    next.relaydenKey = key;
    keyFromKeyring_ = false;
    holdSavedKey_ = false;
    settleKeyOfLastRun();
    keyReader_->keyChanged();
    setSettings(next);
    // A check's result counts only for the key it ran with.
    setSDKCheckState({});
    // Once the whole sequence that set the key (a save, its start, its check) has run.
    link_->post([this] { apiKeyDidChange(); });
}

// Server lifecycle.

void RelaydenAppModel::startServer(bool allowKeychainPrompt, bool resolveSavedKey) {
    if (shuttingDown_) return;
    startAsked_ = false;
    if (!canStartServer()) {
        setIsRunning(false);
        setStatusText(AppTexts::enterKeyToStart);
        clearPassingError();
        return;
    }
    if (!config_.serves) {
        updateStatusText();
        return;
    }
    if (!resolveSavedKey) {
        setNeedsKeychainPermission(settings_.keychainRelaydenKeyAvailable && !settings_.hasInlineRelaydenKey());
        bindServer();
        return;
    }
    if (settings_.hasInlineRelaydenKey()) {
        // Nothing to read: the key only counts as saved from now on.
        keyResolved(settings_);
        bindServer();
        return;
    }
    // The start follows the keyring's answer (and the user's, when it prompts); a key the
    // user changed meanwhile brings its own start.
    keyReader_->unlock(allowKeychainPrompt, [this](const SavedKeyReader::Outcome& outcome) {
        if (shuttingDown_) return;
        if (!outcome.resolved) {
            keyResolutionFailed(outcome.failure, true);
            return;
        }
        keyResolved(*outcome.resolved);
        bindServer();
    });
}

void RelaydenAppModel::bindServer() {
    std::uint16_t preferred = settings_.port;
    std::uint16_t bound = 0;
    try {
        bound = runtime().start(preferred, config_.portFallbackLimit);
    } catch (const std::exception& error) {
        setIsRunning(false);
        setStatusText(AppTexts::couldNotStart);
        setLastError(errorMessage(error));
        return;
    }
    RelaydenSettings next = settings_;
    next.port = bound;
    setSettings(next);
    setIsRunning(true);
    updateStatusText();
    services_.bridge->warmUp(settings_);
    if (bound != preferred) {
        saveToStore(false);
        setStatusText(AppTexts::portMoved(preferred, settings_.baseURL()));
        setIntegrations(services_.provisioner->statuses(settings_));
    }
    clearPassingError();
}

// The state follows what the server really does: a listener that runs keeps running
// with the key still locked (or the keyring not there yet), and a key that turned out
// to be gone stops it.
void RelaydenAppModel::keyResolutionFailed(AppSettingsStoreError::Case failure, bool userAction) {
    if (failure == AppSettingsStoreError::Case::secretServiceUnavailable) {
        keyReader_->awaitKeyring();
        setIsRunning(serverListening());
        updateStatusText();
    } else if (failure == AppSettingsStoreError::Case::keychainPermissionRequired) {
        // A key is saved, only locked (and never shown ready on the way).
        keyReader_->stopWaiting();
        setNeedsKeychainPermission(true);
        if (!settings_.keychainRelaydenKeyAvailable) {
            RelaydenSettings next = settings_;
            next.keychainRelaydenKeyAvailable = true;
            setSettings(next);
        }
        setIsRunning(serverListening());
        updateStatusText();
    } else {
        keyReader_->stopWaiting();
        RelaydenSettings next = settings_;
        next.keychainRelaydenKeyAvailable = false;
        setSettings(next);
        if (runtime_) runtime_->server().stop();
        setIsRunning(false);
        setNeedsKeychainPermission(false);
        updateStatusText();
    }
    if (userAction) clearPassingError();
}

// Only the key's own fields change: whatever else the user changed while the keyring
// was asked (tray mode, say) stays as it is now.
void RelaydenAppModel::keyResolved(const RelaydenSettings& resolved) {
    RelaydenSettings next = settings_;
    if (!next.hasInlineRelaydenKey()) {
        next.relaydenKey = resolved.relaydenKey;
        keyFromKeyring_ = true;
    }
    next.keychainRelaydenKeyAvailable = true;
    setSettings(next);
    // A held key is taken only when the user asks for it, or when it is the key typed last:
    // either settles what the last run left.
    holdSavedKey_ = false;
    settleKeyOfLastRun();
    keyReader_->stopWaiting();
    setNeedsKeychainPermission(false);
}

void RelaydenAppModel::tellKeyOfLastRun(bool olderKeyHeld) {
    if (!keyOfLastRun_ || keyOfLastRunTold_) return;
    keyOfLastRunTold_ = true;
    keyOfLastRunNotice_ =
        olderKeyHeld ? AppTexts::keyOfLastRunNotStoredOlderKeyHeld() : AppTexts::keyOfLastRunNotStored();
    setLastError(keyOfLastRunNotice_, true);
    Q_EMIT keyOfLastRunNotStoredChanged();
}

void RelaydenAppModel::settleKeyOfLastRun() {
    if (!keyOfLastRun_) return;
    keyOfLastRun_.reset();
    services_.store->keyOfLastRunSettled();
    if (!keyOfLastRunTold_) return;
    keyOfLastRunTold_ = false;
    clearNotice(keyOfLastRunNotice_);
    Q_EMIT keyOfLastRunNotStoredChanged();
}

bool RelaydenAppModel::isKeyOfLastRun(const std::string& key) const {
    return keyOfLastRun_ && keyOfLastRun_->key && keyOfLastRun_->key->matches(key);
}

void RelaydenAppModel::dismissError() {
    if (keyOfLastRunTold_ && lastError_ == keyOfLastRunNotice_) {
        // The older key stays locked in this run until the user asks for it.
        settleKeyOfLastRun();
        return;
    }
    setLastError(std::nullopt);
}

// What the key reader tells.

void RelaydenAppModel::keyringAwaited() {
    if (!settings_.keychainRelaydenKeyAvailable) {
        RelaydenSettings next = settings_;
        next.keychainRelaydenKeyAvailable = true;
        setSettings(next);
    }
    setNeedsKeychainPermission(true);
}

void RelaydenAppModel::waitForKeyringChanged() {
    // Requests are told to wait for the keyring, not to unlock a key.
    RelaydenSettings next = settings_;
    next.keyringNotAnswering = waitingForKeyring();
    setSettings(next);
    Q_EMIT keyringWaitChanged();
    publishDerived();
    updateStatusText();
}

void RelaydenAppModel::silentReadAnswered(const SavedKeyReader::Outcome& outcome, bool current) {
    if (shuttingDown_) return;
    if (current) {
        // The key typed last time reached the keyring after that run ended: the key it holds.
        if (outcome.resolved && isKeyOfLastRun(outcome.resolved->relaydenKey)) holdSavedKey_ = false;
        if (outcome.resolved && !holdSavedKey_) {
            keyResolved(*outcome.resolved);
            updateStatusText();
        } else if (outcome.resolved) {
            // Not the key typed last: saved, but locked until the user asks for it.
            tellKeyOfLastRun(true);
            keyResolutionFailed(AppSettingsStoreError::Case::keychainPermissionRequired, false);
        } else {
            // A keyring that has not answered yet tells nothing.
            using Case = AppSettingsStoreError::Case;
            if (outcome.failure != Case::secretServiceUnavailable) {
                tellKeyOfLastRun(outcome.failure == Case::keychainPermissionRequired);
            }
            keyResolutionFailed(outcome.failure, false);
        }
    }
    startWhenAsked();
}

// The server starts meanwhile with the key locked; the read's answer is still taken when it comes.
void RelaydenAppModel::silentReadOverdue() {
    if (shuttingDown_) return;
    updateStatusText();
    startWhenAsked();
}

void RelaydenAppModel::keyringGivenUp() {
    if (shuttingDown_) return;
    tellKeyOfLastRun(false);
    keyResolutionFailed(AppSettingsStoreError::Case::missingRelaydenKey, false);
}

// Without a key the start waits on: a keyring watched for may still give one.
void RelaydenAppModel::startWhenAsked() {
    if (!startAsked_ || shuttingDown_ || !canStartServer()) return;
    startAsked_ = false;
    if (!isRunning_) startServer(false, false);
}

void RelaydenAppModel::startServerIfReady() {
    if (shuttingDown_) return;
    // A model that does not serve (a picture of the window) reads no key either. The
    // start follows the keyring's answer, or its time running out.
    const bool readsKey = config_.serves && !settings_.hasInlineRelaydenKey();
    if (readsKey && keyReader_->readAtLaunch()) {
        startAsked_ = true;
        updateStatusText();
        return;
    }
    // No read of this launch will tell it.
    if (!readsKey) tellKeyOfLastRun(false);
    if (canStartServer() && !isRunning_) startServer(false, false);
}

void RelaydenAppModel::restartServer() {
    if (!canStartServer()) {
        stopServer();
        return;
    }
    bool resolve = settings_.hasInlineRelaydenKey() && !needsKeychainPermission_;
    startServer(resolve, resolve);
}

void RelaydenAppModel::stopServer() {
    startAsked_ = false;
    if (runtime_) runtime_->server().stop();
    setIsRunning(false);
    setNeedsKeychainPermission(false);
    updateStatusText();
}

void RelaydenAppModel::shutdown() {
    shuttingDown_ = true;
    startAsked_ = false;
    keyReader_->stop();
    // The port is free at once; the rest of the runtime's stop (runs cut, bridge gone,
    // threads ended or the deadline passed) runs on a worker thread. A keyring call in
    // flight is abandoned, never cancelled: cancelling one whose unlock prompt is open
    // dismisses the prompt, and gnome-keyring aborts on that.
    if (runtime_) runtime_->server().listener().stopAccepting();
    setIsRunning(false);
    setNeedsKeychainPermission(false);
    auto drainBy = std::chrono::steady_clock::now() + config_.storeDrainLimit;
    std::thread([runtime = runtime_, bridge = services_.bridge, savesDone = storeQueue_->savesDone(), drainBy,
                 link = link_, model = this]() mutable {
        if (runtime)
            runtime->shutdown();
        else
            bridge->shutdown();
        // A model already gone leaves the runtime's end to this thread, before the quit goes on.
        runtime.reset();
        // Saves still queued get their moment, unless the keyring holds them up.
        savesDone(drainBy);
        link->post([model] {
            model->updateStatusText();
            Q_EMIT model->shutdownFinished();
        });
    }).detach();
}

void RelaydenAppModel::updateStatusText() {
    std::string base = settings_.baseURL();
    auto wait = keyReader_->wait();
    if (wait == SavedKeyReader::Wait::waiting) {
        setStatusText(isRunning_ ? AppTexts::listeningWaitingForKeyStore(base) : AppTexts::waitingForKeyStore());
    } else if (isRunning_) {
        setStatusText(needsKeychainPermission_ ? AppTexts::listeningWithLockedKey(base) : AppTexts::listeningOn(base));
    } else if (needsKeychainPermission_) {
        setStatusText(AppTexts::clickStartToUnlock());
    } else if (!canStartServer()) {
        setStatusText(wait == SavedKeyReader::Wait::gaveUp ? AppTexts::keyStoreNeverAnswered()
                                                           : std::string(AppTexts::enterKeyToStart));
    } else {
        setStatusText(AppTexts::readyToStart);
    }
}

// Settings, key, install.

// A key that came from the keyring is not written back.
RelaydenSettings RelaydenAppModel::storedForm() const {
    RelaydenSettings stored = settings_;
    if (keyFromKeyring_ && stored.hasInlineRelaydenKey()) {
        stored.relaydenKey.clear();
        stored.keychainRelaydenKeyAvailable = true;
    }
    return stored;
}

// The settings file never waits for the keyring; the key's part may (a new key into a
// locked keyring asks the user to unlock it). What could not be stored is told when
// each part answers.
void RelaydenAppModel::saveToStore(bool withKey) {
    RelaydenSettings stored = storedForm();
    auto store = services_.store;
    if (withKey) {
        ++keySavesPending_;
        publishDerived();
        // Known from now, though the keyring may take it only once the calls ahead of it answered.
        if (stored.hasInlineRelaydenKey()) store->keySaveAsked(stored.relaydenKey);
        storeQueue_->ask<AppSettingsSaveResult>(
            Lane::keyring, [store, stored] { return store->saveKey(stored); },
            [this](const StoreQueue::Answer<AppSettingsSaveResult>& answer) {
                --keySavesPending_;
                bool keptInMemoryOnly;
                try {
                    keptInMemoryOnly = answer.get().keyKeptInMemoryOnly;
                } catch (const std::exception&) {
                    keptInMemoryOnly = true;
                }
                setKeyKeptInMemoryOnly(keptInMemoryOnly);
                publishDerived();
                saveFinished();
            });
    }
    storeQueue_->ask<AppSettingsSaveResult>(
        Lane::settingsFile, [store, stored] { return store->saveSettingsFile(stored); },
        [this](const StoreQueue::Answer<AppSettingsSaveResult>& answer) {
            AppSettingsSaveResult saved;
            try {
                saved = answer.get();
            } catch (const std::exception& error) {
                saved.settingsWriteError = errorMessage(error);
            }
            lastSave_.settingsWriteError = saved.settingsWriteError;
            lastSave_.unreadableSettingsCopy = saved.unreadableSettingsCopy;
            saveFinished();
        });
}

// What did not reach storage stays in the banner until the user dismisses it: a start
// or a check that succeeds afterwards does not take it down, a later save that stores
// everything does.
void RelaydenAppModel::saveFinished() {
    std::string warning;
    auto add = [&warning](const std::string& text) { warning += (warning.empty() ? "" : " ") + text; };
    if (!lastSave_.settingsWriteError.empty()) add(AppTexts::couldNotSaveSettings + lastSave_.settingsWriteError);
    if (lastSave_.keyKeptInMemoryOnly) add(AppTexts::keyKeptInMemoryOnly());
    if (!lastSave_.unreadableSettingsCopy.empty()) add(AppTexts::unreadableSettingsKept(lastSave_.unreadableSettingsCopy));
    if (!warning.empty()) {
        setLastError(warning, true);
    } else if (lastErrorHolds_) {
        // An earlier save's warning goes; the notice of the last run's key comes back.
        setLastError(std::nullopt);
    }
}

void RelaydenAppModel::saveSettings() {
    saveToStore(true);
    if (settings_.hasInlineRelaydenKey() && !settings_.keychainRelaydenKeyAvailable) {
        RelaydenSettings next = settings_;
        next.keychainRelaydenKeyAvailable = true;
        setSettings(next);
    }
    setSDKCheckState({});
    std::optional<std::string> loginItemError = applyLaunchAtLogin();
    setIntegrations(services_.provisioner->statuses(settings_));
    if (!canStartServer()) {
        stopServer();
    } else if (isRunning_) {
        restartServer();
    } else {
        updateStatusText();
    }
    if (loginItemError) setLastError(loginItemError);
}

std::optional<std::string> RelaydenAppModel::applyLaunchAtLogin() {
    if (settings_.launchAtLogin == services_.loginItem->isEnabled()) return std::nullopt;
    try {
        services_.loginItem->setEnabled(settings_.launchAtLogin);
    } catch (const std::exception& error) {
        return AppTexts::couldNotUpdateLaunchAtLogin + errorMessage(error);
    }
    return std::nullopt;
}

void RelaydenAppModel::apiKeyDidChange() {
    if (settings_.hasInlineRelaydenKey()) {
        keyReader_->stopWaiting();
        setNeedsKeychainPermission(false);
    }
    if (!canStartServer() && isRunning_) {
        stopServer();
        return;
    }
    if (isRunning_) return;
    updateStatusText();
}

void RelaydenAppModel::setMenuBarOnly(bool menuBarOnly) {
    if (settings_.menuBarOnly == menuBarOnly) return;
    RelaydenSettings next = settings_;
    next.menuBarOnly = menuBarOnly;
    setSettings(next);
    saveToStore(false);
}

void RelaydenAppModel::install(const QString& integrationID) {
    if (auto id = AgentIntegration::fromRawValue(integrationID.toStdString())) install(*id);
}

// The rows are read again after every attempt: a failed one may have written some files.
void RelaydenAppModel::install(AgentIntegrationID id) {
    if (!prepareLocalAPIForAgentConfigs()) return;
    std::optional<std::string> failure;
    try {
        services_.provisioner->install(id, settings_);
    } catch (const std::exception& error) {
        failure = errorMessage(error);
    }
    setIntegrations(services_.provisioner->statuses(settings_));
    if (failure) {
        setLastError(failure);
    } else {
        clearPassingError();
    }
}

bool RelaydenAppModel::prepareLocalAPIForAgentConfigs() {
    if (!canStartServer()) {
        setLastError(std::string(AppTexts::enterKeyBeforeInstalling));
        return false;
    }
    if (!isRunning_) startServer(false, false);
    return isRunning_;
}

// Connectivity check.

void RelaydenAppModel::checkSDKConnectivity() {
    if (!canStartServer()) {
        setSDKCheckState({SDKCheckStatus::Failure, AppTexts::enterKeyBeforeChecking});
        return;
    }
    if (isCheckingSDK_) return;
    setIsCheckingSDK(true);
    setSDKCheckState({});
    runConnectivityCheck();
}

// The key first (the keyring may prompt), then the check's run on a thread of its own.
void RelaydenAppModel::runConnectivityCheck() {
    if (shuttingDown_) {
        finishConnectivityCheck({}, false);
        return;
    }
    if (settings_.hasInlineRelaydenKey()) {
        startCheckRun();
        return;
    }
    keyReader_->readForCheck([this](const SavedKeyReader::Outcome& outcome, bool current) {
        // The key changed while it was read: the check is for the key there is now.
        if (!current) {
            runConnectivityCheck();
            return;
        }
        if (shuttingDown_) {
            finishConnectivityCheck({}, false);
            return;
        }
        if (outcome.resolved) {
            keyResolved(*outcome.resolved);
            startCheckRun();
        } else if (outcome.failure == AppSettingsStoreError::Case::keychainPermissionRequired) {
            setNeedsKeychainPermission(true);
            finishConnectivityCheck({SDKCheckStatus::Failure, AppTexts::allowKeyStoreAccess()}, false);
        } else {
            finishConnectivityCheck({SDKCheckStatus::Failure, outcome.failureText}, false);
        }
    });
}

void RelaydenAppModel::startCheckRun() {
    checkEpoch_ = keyReader_->epoch();
    std::thread([check = services_.connectivityCheck, settings = settings_, timeout = config_.connectivityCheckTimeout,
                 link = link_, model = this] {
        SDKCheckState result{SDKCheckStatus::Success, AppTexts::checkSucceeded};
        try {
            check->run(settings, timeout);
        } catch (const std::exception& error) {
            result = {SDKCheckStatus::Failure, errorMessage(error)};
        }
        link->post([model, result] { model->checkRunFinished(result); });
    }).detach();
}

// A check's result counts only for the key it ran with: a key saved meanwhile gets a check of its own.
void RelaydenAppModel::checkRunFinished(SDKCheckState result) {
    if (checkEpoch_ != keyReader_->epoch()) {
        if (canStartServer() && !shuttingDown_) {
            runConnectivityCheck();
        } else {
            finishConnectivityCheck({}, false);
        }
        return;
    }
    bool succeeded = result.status == SDKCheckStatus::Success;
    finishConnectivityCheck(std::move(result), succeeded);
}

void RelaydenAppModel::finishConnectivityCheck(SDKCheckState result, bool clearError) {
    setSDKCheckState(std::move(result));
    if (clearError) clearPassingError();
    setIsCheckingSDK(false);
    updateStatusText();
}

void RelaydenAppModel::recordRequest(const LocalAPIRequestEvent& event) {
    apiActivity_ = apiActivity_.recording(event);
    Q_EMIT apiActivityChanged();
}

// Setters: each change emits its NOTIFY signal once, and the derived properties' signals with it.

void RelaydenAppModel::setSettings(const RelaydenSettings& settings) {
    if (settings == settings_) return;
    settings_ = settings;
    snapshot_->publish(settings_);
    Q_EMIT settingsChanged();
    publishDerived();
}

void RelaydenAppModel::setIsRunning(bool value) {
    if (value == isRunning_) return;
    isRunning_ = value;
    Q_EMIT isRunningChanged();
}

void RelaydenAppModel::setStatusText(std::string value) {
    if (value == statusText_) return;
    statusText_ = std::move(value);
    Q_EMIT statusTextChanged();
}

void RelaydenAppModel::setIntegrations(std::vector<AgentIntegrationStatus> value) {
    if (value == integrations_) return;
    integrations_ = std::move(value);
    Q_EMIT integrationsChanged();
}

void RelaydenAppModel::setLastError(std::optional<std::string> value, bool holds) {
    // That the key typed last time was not stored stands while no other message does.
    if (!value && keyOfLastRunTold_) {
        value = keyOfLastRunNotice_;
        holds = true;
    }
    lastErrorHolds_ = holds && value.has_value();
    if (value == lastError_) return;
    lastError_ = std::move(value);
    Q_EMIT lastErrorChanged();
}

void RelaydenAppModel::clearPassingError() {
    if (!lastErrorHolds_) setLastError(std::nullopt);
}

void RelaydenAppModel::setNeedsKeychainPermission(bool value) {
    if (value == needsKeychainPermission_) return;
    needsKeychainPermission_ = value;
    Q_EMIT needsKeychainPermissionChanged();
    publishDerived();
}

void RelaydenAppModel::setSDKCheckState(SDKCheckState value) {
    if (value == sdkCheckState_) return;
    sdkCheckState_ = std::move(value);
    Q_EMIT sdkCheckStateChanged();
    publishDerived();
}

void RelaydenAppModel::setIsCheckingSDK(bool value) {
    if (value == isCheckingSDK_) return;
    isCheckingSDK_ = value;
    Q_EMIT isCheckingSDKChanged();
    publishDerived();
}

void RelaydenAppModel::setKeyKeptInMemoryOnly(bool value) {
    if (value == lastSave_.keyKeptInMemoryOnly) return;
    lastSave_.keyKeptInMemoryOnly = value;
    Q_EMIT keyKeptInMemoryOnlyChanged();
    publishDerived();
}

void RelaydenAppModel::publishDerived() {
    if (canStartServer() != announcedCanStart_) {
        announcedCanStart_ = canStartServer();
        Q_EMIT canStartServerChanged();
    }
    if (canCheckSDK() != announcedCanCheck_) {
        announcedCanCheck_ = canCheckSDK();
        Q_EMIT canCheckSDKChanged();
    }
    if (keyState() != announcedKeyState_) {
        announcedKeyState_ = keyState();
        Q_EMIT keyStateChanged();
    }
    if (keyButton() != announcedKeyButton_) {
        announcedKeyButton_ = keyButton();
        Q_EMIT keyHealthChanged();
    }
}

}  // namespace relayden
