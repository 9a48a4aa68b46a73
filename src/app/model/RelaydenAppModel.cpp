#include "app/model/RelaydenAppModel.h"

#include <QDateTime>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "app/model/AppTexts.h"
#include "settings/AppSettingsStoreError.h"
#include "model/RelaydenError.h"
#include "server/LocalAPIServer.h"
#include "server/RelaydenRuntime.h"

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
// there is work: the main thread never waits inside the keyring.
class StoreQueue : public std::enable_shared_from_this<StoreQueue> {
public:
    void post(std::function<void()> work) {
        std::lock_guard guard(lock_);
        jobs_.push_back(std::move(work));
        if (draining_) return;
        draining_ = true;
        std::thread([self = shared_from_this()] { self->drain(); }).detach();
    }

private:
    void drain() {
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard guard(lock_);
                if (jobs_.empty()) {
                    draining_ = false;
                    return;
                }
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex lock_;
    std::deque<std::function<void()>> jobs_;
    bool draining_ = false;
};

namespace {

// Runs work on the store's queue and waits for it with the event loop turning, so
// that the window, quitting and stop signals are served while a keyring call waits
// for the user's answer to an unlock prompt, or for a keyring that does not answer.
// Empty when the wait was given up because the application leaves its event loops;
// the work then ends by itself, holding only what it captured.
template <typename T>
std::optional<T> waitOffThread(StoreQueue& queue, std::function<T()> work) {
    struct Shared {
        std::mutex lock;
        QEventLoop* loop = nullptr;
        std::optional<T> result;
        std::exception_ptr error;
        bool done = false;
    };
    auto shared = std::make_shared<Shared>();
    QEventLoop loop;
    shared->loop = &loop;
    queue.post([shared, work = std::move(work)] {
        std::optional<T> result;
        std::exception_ptr error;
        try {
            result.emplace(work());
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard guard(shared->lock);
        shared->result = std::move(result);
        shared->error = error;
        shared->done = true;
        if (shared->loop) QMetaObject::invokeMethod(shared->loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    {
        std::lock_guard guard(shared->lock);
        if (shared->done) shared->loop = nullptr;
    }
    if (shared->loop) loop.exec();
    std::lock_guard guard(shared->lock);
    shared->loop = nullptr;
    if (!shared->done) return std::nullopt;
    if (shared->error) std::rethrow_exception(shared->error);
    return std::move(shared->result);
}

}  // namespace

RelaydenAppModel::RelaydenAppModel(AppModelServices services, AppModelConfig config, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      config_(std::move(config)),
      snapshot_(std::make_shared<SettingsSnapshot>()),
      link_(std::make_shared<RelaydenAppModelLink>(this)),
      storeQueue_(std::make_shared<StoreQueue>()),
      statusText_(AppTexts::stopped) {
    keyringRetry_ = new QTimer(this);
    keyringRetry_->setSingleShot(true);
    connect(keyringRetry_, &QTimer::timeout, this, &RelaydenAppModel::retryKeyring);
    RelaydenSettings loaded = services_.store->load();
    loaded.launchAtLogin = services_.loginItem->isEnabled();
    setSettings(loaded);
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
        row["configPath"] = status.configPath ? QString::fromStdString(*status.configPath) : QString();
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

void RelaydenAppModel::setRelaydenKey(const std::string& key) {
    if (key == settings_.relaydenKey) return;
    RelaydenSettings next = settings_;
    next.relaydenKey = key;
    keyFromKeyring_ = false;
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
        setLastError(std::nullopt);
        return;
    }
    if (!config_.serves) {
        updateStatusText();
        return;
    }
    try {
        if (resolveSavedKey) {
            auto resolved = resolveKey(allowKeychainPrompt);
            if (!resolved || shuttingDown_) return;
            keyResolved(std::move(*resolved));
        } else {
            setNeedsKeychainPermission(settings_.keychainRelaydenKeyAvailable && !settings_.hasInlineRelaydenKey());
        }
    } catch (const AppSettingsStoreError& error) {
        keyResolutionFailed(error);
        return;
    }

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
    setLastError(std::nullopt);
}

// The state follows what the server really does: a listener that runs keeps running
// with the key still locked (or the keyring not there yet), and a key that turned out
// to be gone stops it.
void RelaydenAppModel::keyResolutionFailed(const std::exception& error, bool userAction) {
    const auto* storeError = dynamic_cast<const AppSettingsStoreError*>(&error);
    auto failure = storeError ? storeError->errorCase() : AppSettingsStoreError::Case::missingRelaydenKey;
    if (failure == AppSettingsStoreError::Case::secretServiceUnavailable) {
        waitForKeyring();
        setIsRunning(serverListening());
        updateStatusText();
    } else if (failure == AppSettingsStoreError::Case::keychainPermissionRequired) {
        stopWaitingForKeyring();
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
        setStatusText(AppTexts::enterKeyToStart);
    }
    if (userAction) setLastError(std::nullopt);
}

// The key from the store, off the main thread; empty when the wait was given up.
std::optional<RelaydenSettings> RelaydenAppModel::resolveKey(bool allowUserPrompt) {
    auto store = services_.store;
    return waitOffThread<RelaydenSettings>(
        *storeQueue_, [store, settings = settings_, allowUserPrompt] { return store->resolvingRelaydenKey(settings, allowUserPrompt); });
}

void RelaydenAppModel::keyResolved(RelaydenSettings resolved) {
    keyFromKeyring_ = keyFromKeyring_ || !settings_.hasInlineRelaydenKey();
    resolved.keychainRelaydenKeyAvailable = true;
    setSettings(resolved);
    stopWaitingForKeyring();
    setNeedsKeychainPermission(false);
}

// A read that may not prompt: an unlocked keyring gives the key, a locked one leaves
// it locked, and a keyring not on the bus yet is waited for.
void RelaydenAppModel::resolveSavedKeySilently() {
    if (shuttingDown_ || settings_.hasInlineRelaydenKey()) return;
    try {
        auto resolved = resolveKey(false);
        if (!resolved || shuttingDown_) return;
        keyResolved(std::move(*resolved));
        updateStatusText();
    } catch (const AppSettingsStoreError& error) {
        keyResolutionFailed(error, false);
    }
}

// Whether a key is saved is unknown until the keyring is there: the key counts as
// saved and locked meanwhile, so nothing deletes it and the window does not ask for
// a new one, and requests are told the key is locked.
void RelaydenAppModel::waitForKeyring() {
    if (!waitingForKeyring_) {
        waitingForKeyring_ = true;
        waitingSince_ = std::chrono::steady_clock::now();
        nextKeyringRetry_ = config_.keyringRetryFirst;
    }
    if (!settings_.keychainRelaydenKeyAvailable) {
        RelaydenSettings next = settings_;
        next.keychainRelaydenKeyAvailable = true;
        setSettings(next);
    }
    setNeedsKeychainPermission(true);
    keyringRetry_->start(nextKeyringRetry_);
    nextKeyringRetry_ = std::min(nextKeyringRetry_ * 2, config_.keyringRetryLongest);
}

void RelaydenAppModel::stopWaitingForKeyring() {
    waitingForKeyring_ = false;
    keyringRetry_->stop();
}

void RelaydenAppModel::retryKeyring() {
    if (!waitingForKeyring_ || shuttingDown_) return;
    if (std::chrono::steady_clock::now() - waitingSince_ < config_.keyringWaitLimit) {
        resolveSavedKeySilently();
        return;
    }
    // No keyring came: as without a saved key, so the user can enter one for this run.
    keyResolutionFailed(AppSettingsStoreError::missingRelaydenKey(), false);
    setStatusText(AppTexts::keyStoreNeverStarted());
}

void RelaydenAppModel::startServerIfReady() {
    // A model that does not serve (a picture of the window) reads no key either.
    if (!waitingForKeyring_ && config_.serves) resolveSavedKeySilently();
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
    if (runtime_) runtime_->server().stop();
    setIsRunning(false);
    setNeedsKeychainPermission(false);
    updateStatusText();
}

void RelaydenAppModel::shutdown() {
    shuttingDown_ = true;
    stopWaitingForKeyring();
    services_.store->cancelSecretServiceCalls();
    // The port is free at once; the rest of the runtime's stop (runs cut, bridge gone,
    // threads ended or the deadline passed) runs on a worker thread.
    if (runtime_) runtime_->server().listener().stopAccepting();
    setIsRunning(false);
    setNeedsKeychainPermission(false);
    std::thread([runtime = runtime_, bridge = services_.bridge, link = link_]() mutable {
        if (runtime)
            runtime->shutdown();
        else
            bridge->shutdown();
        // A model already gone leaves the runtime's end to this thread, before the quit goes on.
        runtime.reset();
        link->post([](RelaydenAppModel& model) {
            model.updateStatusText();
            Q_EMIT model.shutdownFinished();
        });
    }).detach();
}

void RelaydenAppModel::updateStatusText() {
    std::string base = settings_.baseURL();
    if (waitingForKeyring_) {
        setStatusText(isRunning_ ? AppTexts::listeningWaitingForKeyStore(base) : AppTexts::waitingForKeyStore());
    } else if (isRunning_) {
        setStatusText(needsKeychainPermission_ ? AppTexts::listeningWithLockedKey(base) : AppTexts::listeningOn(base));
    } else if (needsKeychainPermission_) {
        setStatusText(AppTexts::clickStartToUnlock());
    } else if (!canStartServer()) {
        setStatusText(AppTexts::enterKeyToStart);
    } else {
        setStatusText(AppTexts::readyToStart);
    }
}

// Settings, key, install.

// Saving may ask the user to unlock the keyring (a new key into a locked one), so it
// runs off the main thread too. A key that came from the keyring is not written back.
RelaydenSettings RelaydenAppModel::storedForm() const {
    RelaydenSettings stored = settings_;
    if (keyFromKeyring_ && stored.hasInlineRelaydenKey()) {
        stored.relaydenKey.clear();
        stored.keychainRelaydenKeyAvailable = true;
    }
    return stored;
}

std::optional<AppSettingsSaveResult> RelaydenAppModel::saveToStore() {
    auto store = services_.store;
    return waitOffThread<AppSettingsSaveResult>(*storeQueue_, [store, stored = storedForm()] { return store->save(stored); });
}

void RelaydenAppModel::saveSettings() {
    auto result = saveToStore();
    if (!result) return;
    AppSettingsSaveResult saved = *result;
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
    if (!saved.unreadableSettingsCopy.empty())
        setLastError(AppTexts::unreadableSettingsKept(saved.unreadableSettingsCopy));
    if (loginItemError) setLastError(loginItemError);
    // The user asked for the key to be kept: say when it could not be.
    if (saved.keyKeptInMemoryOnly) setLastError(AppTexts::keyKeptInMemoryOnly());
    if (!saved.settingsWriteError.empty()) setLastError(AppTexts::couldNotSaveSettings + saved.settingsWriteError);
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
    setLastError(std::nullopt);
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
    link_->post([](RelaydenAppModel& model) { model.runConnectivityCheck(); });
}

void RelaydenAppModel::runConnectivityCheck() {
    std::optional<RelaydenSettings> resolved;
    try {
        resolved = resolveKey(true);
    } catch (const AppSettingsStoreError& error) {
        if (error.errorCase() == AppSettingsStoreError::Case::keychainPermissionRequired) {
            setNeedsKeychainPermission(true);
            finishConnectivityCheck({SDKCheckStatus::Failure, AppTexts::allowKeyStoreAccess()}, false);
        } else {
            finishConnectivityCheck({SDKCheckStatus::Failure, errorMessage(error)}, false);
        }
        return;
    }
    if (!resolved || shuttingDown_) {
        finishConnectivityCheck({}, false);
        return;
    }
    keyResolved(std::move(*resolved));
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
    if (clearError) setLastError(std::nullopt);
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

void RelaydenAppModel::setLastError(std::optional<std::string> value) {
    if (value == lastError_) return;
    lastError_ = std::move(value);
    Q_EMIT lastErrorChanged();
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
