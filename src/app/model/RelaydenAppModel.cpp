#include "app/model/RelaydenAppModel.h"

#include <QMetaObject>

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

RelaydenAppModel::RelaydenAppModel(AppModelServices services, AppModelConfig config, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      config_(std::move(config)),
      snapshot_(std::make_shared<SettingsSnapshot>()),
      link_(std::make_shared<RelaydenAppModelLink>(this)),
      statusText_(AppTexts::stopped) {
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
    setSettings(next);
    // As the window reports a key change: once, after whatever sequence changed it.
    link_->post([](RelaydenAppModel& model) { model.apiKeyDidChange(); });
}

// Server lifecycle.

void RelaydenAppModel::startServer(bool allowKeychainPrompt, bool resolveSavedKey) {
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
            RelaydenSettings resolved = services_.store->resolvingRelaydenKey(settings_, allowKeychainPrompt);
            resolved.keychainRelaydenKeyAvailable = true;
            setSettings(resolved);
            setNeedsKeychainPermission(false);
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
        services_.store->save(settings_);
        setStatusText(AppTexts::portMoved(preferred, settings_.baseURL()));
        setIntegrations(services_.provisioner->statuses(settings_));
    }
    setLastError(std::nullopt);
}

// The state follows what the server really does: a listener that runs keeps running
// with the key still locked, and a key that turned out to be gone stops it.
void RelaydenAppModel::keyResolutionFailed(const std::exception& error) {
    const auto* storeError = dynamic_cast<const AppSettingsStoreError*>(&error);
    if (storeError && storeError->errorCase() == AppSettingsStoreError::Case::keychainPermissionRequired) {
        setNeedsKeychainPermission(true);
        setIsRunning(serverListening());
        updateStatusText();
    } else {
        RelaydenSettings next = settings_;
        next.keychainRelaydenKeyAvailable = false;
        setSettings(next);
        if (runtime_) runtime_->server().stop();
        setIsRunning(false);
        setNeedsKeychainPermission(false);
        setStatusText(AppTexts::enterKeyToStart);
    }
    setLastError(std::nullopt);
}

void RelaydenAppModel::startServerIfReady() {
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
    if (isRunning_) {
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

void RelaydenAppModel::saveSettings() {
    AppSettingsSaveResult saved = services_.store->save(settings_);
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
    if (settings_.hasInlineRelaydenKey()) setNeedsKeychainPermission(false);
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
    services_.store->save(settings_);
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
    RelaydenSettings resolved;
    try {
        resolved = services_.store->resolvingRelaydenKey(settings_, true);
    } catch (const AppSettingsStoreError& error) {
        if (error.errorCase() == AppSettingsStoreError::Case::keychainPermissionRequired) {
            setNeedsKeychainPermission(true);
            finishConnectivityCheck({SDKCheckStatus::Failure, AppTexts::allowKeyStoreAccess()}, false);
        } else {
            finishConnectivityCheck({SDKCheckStatus::Failure, errorMessage(error)}, false);
        }
        return;
    }
    resolved.keychainRelaydenKeyAvailable = true;
    setSettings(resolved);
    setNeedsKeychainPermission(false);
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
