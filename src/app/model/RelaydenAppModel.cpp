#include "app/model/RelaydenAppModel.h"

#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "app/model/AppTexts.h"
#include "settings/AppSettingsStoreError.h"
#include "model/RelaydenError.h"
#include "server/LocalAPIServer.h"
#include "server/RelaydenRuntime.h"
#include "support/Text.h"

namespace relayden {

// How other threads reach the model: a queued call while the model exists, nothing after.
class RelaydenAppModelLink {
public:
    explicit RelaydenAppModelLink(RelaydenAppModel* model) : model_(model) {}

    void post(std::function<void(RelaydenAppModel&)> work) {
        std::lock_guard guard(lock_);
        if (!model_) return;
        RelaydenAppModel* model = model_;
        QMetaObject::invokeMethod(model, [model, work = std::move(work)] { work(*model); }, Qt::QueuedConnection);
    }
    void modelGone() {
        std::lock_guard guard(lock_);
        model_ = nullptr;
    }

private:
    std::mutex lock_;
    RelaydenAppModel* model_;
};

// The store's calls, one at a time in the order asked, on a thread that lives while
// there is work. A call may wait on the keyring for good (one that does not answer,
// an unlock prompt nobody answers): nothing ever waits for the queue without a bound.
class StoreQueue : public std::enable_shared_from_this<StoreQueue> {
public:
    void post(std::function<void()> work) {
        std::lock_guard guard(lock_);
        jobs_.push_back(std::move(work));
        if (draining_) return;
        draining_ = true;
        std::thread([self = shared_from_this()] { self->drain(); }).detach();
    }
    // True once every call asked so far has returned; false when the deadline came first.
    bool waitIdle(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock guard(lock_);
        return idle_.wait_until(guard, deadline, [this] { return !draining_; });
    }

private:
    void drain() {
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard guard(lock_);
                if (jobs_.empty()) {
                    draining_ = false;
                    idle_.notify_all();
                    return;
                }
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex lock_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    bool draining_ = false;
};

// A store call's result, or what it threw.
template <typename T>
struct RelaydenAppModel::StoreAnswer {
    std::optional<T> value;
    std::exception_ptr error;
    const T& get() const {
        if (error) std::rethrow_exception(error);
        return *value;
    }
};

template <typename T, typename Work, typename Then>
void RelaydenAppModel::askStore(Work work, Then then) {
    ++storeCallsPending_;
    storeQueue_->post([work = std::move(work), then = std::move(then), link = link_]() mutable {
        StoreAnswer<T> answer;
        try {
            answer.value.emplace(work());
        } catch (...) {
            answer.error = std::current_exception();
        }
        link->post([then = std::move(then), answer = std::move(answer)](RelaydenAppModel& model) {
            --model.storeCallsPending_;
            then(model, answer);
        });
    });
}

void RelaydenAppModel::readKey(bool allowUserPrompt, KeyAnswer then) {
    askStore<RelaydenSettings>(
        [store = services_.store, settings = settings_, allowUserPrompt] {
            return store->resolvingRelaydenKey(settings, allowUserPrompt);
        },
        [then = std::move(then), epoch = keyEpoch_](RelaydenAppModel& model, const StoreAnswer<RelaydenSettings>& answer) {
            then(model, answer, epoch == model.keyEpoch_);
        });
}

RelaydenAppModel::RelaydenAppModel(AppModelServices services, AppModelConfig config, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      config_(std::move(config)),
      snapshot_(std::make_shared<SettingsSnapshot>()),
      link_(std::make_shared<RelaydenAppModelLink>(this)),
      storeQueue_(std::make_shared<StoreQueue>()),
      statusText_(AppTexts::stopped) {
    auto timer = [this](void (RelaydenAppModel::*fired)()) {
        auto* made = new QTimer(this);
        made->setSingleShot(true);
        connect(made, &QTimer::timeout, this, fired);
        return made;
    };
    keyringAnswer_ = timer(&RelaydenAppModel::keyringAnswerOverdue);
    keyringRetry_ = timer(&RelaydenAppModel::retryKeyring);
    keyringGiveUp_ = timer(&RelaydenAppModel::giveUpOnKeyring);
    LocalSettings loaded = services_.store->loadLocal();
    settingsStored_ = loaded.stored;
    loaded.settings.launchAtLogin = services_.loginItem->isEnabled();
    setSettings(loaded.settings);
    snapshot_->publish(settings_);
    setIntegrations(services_.provisioner->statuses(settings_));
    updateStatusText();
}

RelaydenAppModel::~RelaydenAppModel() {
    link_->modelGone();
    snapshot_->ownerGone();
    runtime_.reset();
}

LocalAPIServer& RelaydenAppModel::server() {
    if (!runtime_) {
        auto link = link_;
        auto snapshot = snapshot_;
        auto bridge = services_.bridge;
        runtime_ = std::make_shared<RelaydenRuntime>(RelaydenRuntime::Options{
            .settings = [snapshot] { return snapshot->read(); },
            .observer =
                [link](const LocalAPIRequestEvent& event) {
                    link->post([event](RelaydenAppModel& model) { model.recordRequest(event); });
                },
            .harness = services_.serverHarness,
            .stopBridge = [bridge] { bridge->shutdown(); },
            .responseStateLimit = config_.responseStateLimit,
            .listener = config_.listener,
            // The model warms the bridge up once the server listens.
            .warmUpBridge = false,
        });
    }
    return runtime_->server();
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
    switch (keyringWait_) {
        case KeyringWait::waiting: return QString::fromStdString(AppTexts::waitingForKeyStore());
        case KeyringWait::gaveUp: return QString::fromStdString(AppTexts::keyStoreNeverAnswered());
        case KeyringWait::none: break;
    }
    return {};
}

void RelaydenAppModel::setRelaydenKey(const std::string& key) {
    if (key == settings_.relaydenKey) return;
    RelaydenSettings next = settings_;
    next.relaydenKey = key;
    keyFromKeyring_ = false;
    ++keyEpoch_;
    setSettings(next);
    // As the window reports a key change: once, after whatever sequence changed it.
    link_->post([](RelaydenAppModel& model) { model.apiKeyDidChange(); });
}

// Server lifecycle.

void RelaydenAppModel::startServer(bool allowKeychainPrompt, bool resolveSavedKey) {
    if (shuttingDown_) return;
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
    // The start follows the keyring's answer (and the user's, when it prompts). One at a time.
    if (unlockInFlight_) return;
    unlockInFlight_ = true;
    readKey(allowKeychainPrompt, [](RelaydenAppModel& model, const StoreAnswer<RelaydenSettings>& answer, bool current) {
        model.unlockInFlight_ = false;
        // A key the user changed meanwhile brings its own start.
        if (!current || model.shuttingDown_) return;
        try {
            model.keyResolved(answer.get());
        } catch (const std::exception& error) {
            model.keyResolutionFailed(error);
            return;
        }
        model.bindServer();
    });
}

void RelaydenAppModel::bindServer() {
    std::uint16_t preferred = settings_.port;
    std::uint16_t bound = 0;
    try {
        bound = server().start(preferred, config_.portFallbackLimit);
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
        saveToStore();
        setStatusText(AppTexts::portMoved(preferred, settings_.baseURL()));
        setIntegrations(services_.provisioner->statuses(settings_));
    }
    clearPassingError();
}

// The state follows what the server really does: a listener that runs keeps running
// with the key still locked (or the keyring not there yet), and a key that turned out
// to be gone stops it.
void RelaydenAppModel::keyResolutionFailed(const std::exception& error, bool userAction) {
    const auto* storeError = dynamic_cast<const AppSettingsStoreError*>(&error);
    auto failure = storeError ? storeError->errorCase() : AppSettingsStoreError::Case::missingRelaydenKey;
    if (failure == AppSettingsStoreError::Case::secretServiceUnavailable) {
        if (waitForKeyring()) {
            keyringRetry_->start(nextKeyringRetry_);
            nextKeyringRetry_ = std::min(nextKeyringRetry_ * 2, config_.keyringRetryLongest);
        }
        setIsRunning(serverListening());
        updateStatusText();
    } else if (failure == AppSettingsStoreError::Case::keychainPermissionRequired) {
        // A key is saved, only locked.
        stopWaitingForKeyring();
        if (!settings_.keychainRelaydenKeyAvailable) {
            RelaydenSettings next = settings_;
            next.keychainRelaydenKeyAvailable = true;
            setSettings(next);
        }
        setNeedsKeychainPermission(true);
        setIsRunning(serverListening());
        updateStatusText();
    } else {
        stopWaitingForKeyring();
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
    stopWaitingForKeyring();
    setNeedsKeychainPermission(false);
}

// A read that may not prompt: an unlocked keyring gives the key, a locked one leaves
// it locked, and a keyring not on the bus yet (or not answering) is waited for.
void RelaydenAppModel::readSavedKeySilently() {
    if (silentRead_ || shuttingDown_) return;
    std::uint64_t tag = ++silentReadTags_;
    silentRead_ = tag;
    keyringAnswer_->start(config_.keyringAnswerLimit);
    readKey(false, [tag](RelaydenAppModel& model, const StoreAnswer<RelaydenSettings>& answer, bool current) {
        if (model.silentRead_ != tag) return;  // given up on
        model.silentRead_.reset();
        model.keyringAnswer_->stop();
        if (model.shuttingDown_) return;
        if (current) {
            try {
                model.keyResolved(answer.get());
                model.updateStatusText();
            } catch (const std::exception& error) {
                model.keyResolutionFailed(error, false);
            }
        }
        model.startWhenAsked();
    });
}

// The keyring has not answered the launch's read in time: as if it were not there,
// and the server starts meanwhile with the key locked. Its answer is still taken when it comes.
void RelaydenAppModel::keyringAnswerOverdue() {
    if (!silentRead_ || shuttingDown_) return;
    waitForKeyring();
    updateStatusText();
    startWhenAsked();
}

void RelaydenAppModel::startWhenAsked() {
    if (!startAsked_ || shuttingDown_) return;
    startAsked_ = false;
    if (canStartServer() && !isRunning_) startServer(false, false);
}

// Whether a key is saved is unknown until the keyring answers. With settings saved
// before, it counts as saved and locked meanwhile, so nothing deletes it and the window
// does not ask for a new one, and requests are told the key is locked. With nothing
// ever saved there is nothing to wait for: false.
bool RelaydenAppModel::waitForKeyring() {
    if (!settingsStored_ && !settings_.keychainRelaydenKeyAvailable) return false;
    if (keyringWait_ != KeyringWait::waiting) {
        nextKeyringRetry_ = config_.keyringRetryFirst;
        keyringGiveUp_->start(config_.keyringWaitLimit);
        setKeyringWait(KeyringWait::waiting);
    }
    if (!settings_.keychainRelaydenKeyAvailable) {
        RelaydenSettings next = settings_;
        next.keychainRelaydenKeyAvailable = true;
        setSettings(next);
    }
    setNeedsKeychainPermission(true);
    return true;
}

void RelaydenAppModel::stopWaitingForKeyring() {
    keyringRetry_->stop();
    keyringGiveUp_->stop();
    setKeyringWait(KeyringWait::none);
}

void RelaydenAppModel::setKeyringWait(KeyringWait wait) {
    if (wait == keyringWait_) return;
    keyringWait_ = wait;
    Q_EMIT keyringWaitChanged();
}

void RelaydenAppModel::retryKeyring() {
    if (keyringWait_ == KeyringWait::waiting) readSavedKeySilently();
}

// No keyring came: as without a saved key, so the user can enter one for this run.
// A read still waiting on the keyring is forgotten.
void RelaydenAppModel::giveUpOnKeyring() {
    if (keyringWait_ != KeyringWait::waiting || shuttingDown_) return;
    silentRead_.reset();
    keyringAnswer_->stop();
    keyResolutionFailed(AppSettingsStoreError::missingRelaydenKey(), false);
    setKeyringWait(KeyringWait::gaveUp);
    updateStatusText();
}

void RelaydenAppModel::startServerIfReady() {
    if (shuttingDown_) return;
    // A model that does not serve (a picture of the window) reads no key either.
    if (config_.serves && !settings_.hasInlineRelaydenKey()) {
        // The start follows the keyring's answer, or its time running out.
        if (keyringAnswer_->isActive()) {
            startAsked_ = true;
            return;
        }
        if (!silentRead_ && keyringWait_ != KeyringWait::waiting) {
            startAsked_ = true;
            // Until the keyring answers, a key saved before shows as waited for, not as missing.
            if (settingsStored_) waitForKeyring();
            readSavedKeySilently();
            updateStatusText();
            return;
        }
    }
    if (canStartServer() && !isRunning_) startServer(false, false);
}

void RelaydenAppModel::restartServer() {
    if (!canStartServer()) {
        stopServer();
        return;
    }
    bool resolve = settings_.hasInlineRelaydenKey() && !needsKeychainPermission_;
    stopServer();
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
    keyringAnswer_->stop();
    keyringRetry_->stop();
    keyringGiveUp_->stop();
    // The port is free at once; the rest of the runtime's stop (runs cut, bridge gone,
    // threads ended or the deadline passed) runs on a worker thread. A keyring call in
    // flight is abandoned, never cancelled: cancelling one whose unlock prompt is open
    // dismisses the prompt, and gnome-keyring aborts on that.
    if (runtime_) runtime_->server().listener().stopAccepting();
    setIsRunning(false);
    setNeedsKeychainPermission(false);
    auto drainBy = std::chrono::steady_clock::now() + config_.storeDrainLimit;
    std::thread([runtime = runtime_, bridge = services_.bridge, queue = storeQueue_, drainBy, link = link_]() mutable {
        if (runtime)
            runtime->shutdown();
        else
            bridge->shutdown();
        // A model already gone leaves the runtime's end to this thread, before the quit goes on.
        runtime.reset();
        // Saves still queued get their moment, unless the keyring holds the queue up.
        queue->waitIdle(drainBy);
        link->post([](RelaydenAppModel& model) {
            model.updateStatusText();
            Q_EMIT model.shutdownFinished();
        });
    }).detach();
}

void RelaydenAppModel::updateStatusText() {
    std::string base = settings_.baseURL();
    if (keyringWait_ == KeyringWait::waiting) {
        setStatusText(isRunning_ ? AppTexts::listeningWaitingForKeyStore(base) : AppTexts::waitingForKeyStore());
    } else if (isRunning_) {
        setStatusText(needsKeychainPermission_ ? AppTexts::listeningWithLockedKey(base) : AppTexts::listeningOn(base));
    } else if (needsKeychainPermission_) {
        setStatusText(AppTexts::clickStartToUnlock());
    } else if (!canStartServer()) {
        setStatusText(keyringWait_ == KeyringWait::gaveUp ? AppTexts::keyStoreNeverAnswered()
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

// Saving may ask the user to unlock the keyring (a new key into a locked one): it runs
// on the store's queue, and what could not be stored is reported when it answers.
void RelaydenAppModel::saveToStore() {
    settingsStored_ = true;
    askStore<AppSettingsSaveResult>(
        [store = services_.store, stored = storedForm()] { return store->save(stored); },
        [](RelaydenAppModel& model, const StoreAnswer<AppSettingsSaveResult>& answer) { model.saveFinished(answer); });
}

// What did not reach storage stays in the banner until the user dismisses it: a start
// or a check that succeeds afterwards does not take it down, a later save that stores
// everything does.
void RelaydenAppModel::saveFinished(const StoreAnswer<AppSettingsSaveResult>& answer) {
    AppSettingsSaveResult saved;
    try {
        saved = answer.get();
    } catch (const std::exception& error) {
        saved.settingsWriteError = errorMessage(error);
    }
    setKeyKeptInMemoryOnly(saved.keyKeptInMemoryOnly);
    std::string warning;
    auto add = [&warning](const std::string& text) { warning += (warning.empty() ? "" : " ") + text; };
    if (!saved.settingsWriteError.empty()) add(AppTexts::couldNotSaveSettings + saved.settingsWriteError);
    if (saved.keyKeptInMemoryOnly) add(AppTexts::keyKeptInMemoryOnly());
    if (!saved.unreadableSettingsCopy.empty()) add(AppTexts::unreadableSettingsKept(saved.unreadableSettingsCopy));
    if (!warning.empty()) {
        setLastError(warning, true);
    } else if (lastErrorHolds_) {
        setLastError(std::nullopt);
    }
}

void RelaydenAppModel::saveSettings() {
    saveToStore();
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
        stopWaitingForKeyring();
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
    saveToStore();
}

void RelaydenAppModel::install(const QString& integrationID) {
    if (auto id = AgentIntegration::fromRawValue(integrationID.toStdString())) install(*id);
}

void RelaydenAppModel::install(AgentIntegrationID id) {
    if (!prepareLocalAPIForAgentConfigs()) return;
    try {
        services_.provisioner->install(id, settings_);
    } catch (const std::exception& error) {
        setLastError(errorMessage(error));
        return;
    }
    setIntegrations(services_.provisioner->statuses(settings_));
    clearPassingError();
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
    readKey(true, [](RelaydenAppModel& model, const StoreAnswer<RelaydenSettings>& answer, bool current) {
        // The key changed while it was read: the check is for the key there is now.
        if (!current) {
            model.runConnectivityCheck();
            return;
        }
        if (model.shuttingDown_) {
            model.finishConnectivityCheck({}, false);
            return;
        }
        try {
            model.keyResolved(answer.get());
        } catch (const AppSettingsStoreError& error) {
            if (error.errorCase() == AppSettingsStoreError::Case::keychainPermissionRequired) {
                model.setNeedsKeychainPermission(true);
                model.finishConnectivityCheck({SDKCheckStatus::Failure, AppTexts::allowKeyStoreAccess()}, false);
            } else {
                model.finishConnectivityCheck({SDKCheckStatus::Failure, errorMessage(error)}, false);
            }
            return;
        } catch (const std::exception& error) {
            model.finishConnectivityCheck({SDKCheckStatus::Failure, errorMessage(error)}, false);
            return;
        }
        model.startCheckRun();
    });
}

void RelaydenAppModel::startCheckRun() {
    std::thread([check = services_.connectivityCheck, settings = settings_, timeout = config_.connectivityCheckTimeout,
                 link = link_] {
        SDKCheckState result{SDKCheckStatus::Success, AppTexts::checkSucceeded};
        try {
            check->run(settings, timeout);
        } catch (const std::exception& error) {
            result = {SDKCheckStatus::Failure, errorMessage(error)};
        }
        bool succeeded = result.status == SDKCheckStatus::Success;
        link->post([result, succeeded](RelaydenAppModel& model) { model.finishConnectivityCheck(result, succeeded); });
    }).detach();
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

// Published state: every change is announced once, derived values with it.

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
}

void RelaydenAppModel::setIsCheckingSDK(bool value) {
    if (value == isCheckingSDK_) return;
    isCheckingSDK_ = value;
    Q_EMIT isCheckingSDKChanged();
    publishDerived();
}

void RelaydenAppModel::setKeyKeptInMemoryOnly(bool value) {
    if (value == keyKeptInMemoryOnly_) return;
    keyKeptInMemoryOnly_ = value;
    Q_EMIT keyKeptInMemoryOnlyChanged();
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
}

}  // namespace relayden
