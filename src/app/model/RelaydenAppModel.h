#pragma once
// The application's one model object: it owns the local server and the services
// behind it, holds everything the window and the tray show, and carries out the
// user's commands. It lives on the main thread; work that ends on other threads
// reaches it through queued calls.

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/AppModelServices.h"
#include "app/model/LocalAPIActivitySnapshot.h"
#include "app/model/SettingsSnapshot.h"

class QTimer;

namespace relayden {

class LocalAPIServer;
class RelaydenRuntime;
class RelaydenAppModelLink;
class StoreQueue;

class RelaydenAppModel : public QObject {
    Q_OBJECT
    // The settings, field by field (the key itself is never readable here).
    Q_PROPERTY(int port READ port NOTIFY settingsChanged)
    Q_PROPERTY(QString baseURL READ baseURL NOTIFY settingsChanged)
    Q_PROPERTY(QString chatCompletionsURL READ chatCompletionsURL NOTIFY settingsChanged)
    Q_PROPERTY(bool hasInlineRelaydenKey READ hasInlineRelaydenKey NOTIFY settingsChanged)
    Q_PROPERTY(bool keychainRelaydenKeyAvailable READ keychainRelaydenKeyAvailable NOTIFY settingsChanged)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin NOTIFY settingsChanged)
    Q_PROPERTY(bool menuBarOnly READ menuBarOnly WRITE setMenuBarOnly NOTIFY settingsChanged)
    // Published state.
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    Q_PROPERTY(QVariantList integrations READ integrationList NOTIFY integrationsChanged)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)
    Q_PROPERTY(bool hasLastError READ hasLastError NOTIFY lastErrorChanged)
    Q_PROPERTY(bool needsKeychainPermission READ needsKeychainPermission NOTIFY needsKeychainPermissionChanged)
    Q_PROPERTY(SDKCheckStatus sdkCheckStatus READ sdkCheckStatus NOTIFY sdkCheckStateChanged)
    Q_PROPERTY(QString sdkCheckText READ sdkCheckText NOTIFY sdkCheckStateChanged)
    Q_PROPERTY(bool isCheckingSDK READ isCheckingSDK NOTIFY isCheckingSDKChanged)
    Q_PROPERTY(QVariantMap apiActivity READ apiActivityMap NOTIFY apiActivityChanged)
    // Derived.
    Q_PROPERTY(bool canStartServer READ canStartServer NOTIFY canStartServerChanged)
    Q_PROPERTY(bool canPrepareAgentConfigs READ canPrepareAgentConfigs NOTIFY canStartServerChanged)
    Q_PROPERTY(bool canCheckSDK READ canCheckSDK NOTIFY canCheckSDKChanged)
    Q_PROPERTY(KeyState keyState READ keyState NOTIFY keyStateChanged)

public:
    enum class SDKCheckStatus { Idle, Success, Failure };
    Q_ENUM(SDKCheckStatus)
    // Tested in this order: no key, a key the keyring has not given us yet, ready.
    enum class KeyState { NoKey, KeyLocked, Ready };
    Q_ENUM(KeyState)

    struct SDKCheckState {
        SDKCheckStatus status = SDKCheckStatus::Idle;
        std::string text;
        bool operator==(const SDKCheckState&) const = default;
    };

    // Loads the settings and the agents' states; starts nothing.
    explicit RelaydenAppModel(AppModelServices services, AppModelConfig config = {}, QObject* parent = nullptr);
    ~RelaydenAppModel() override;

    // C++ view of the state.
    const RelaydenSettings& settings() const { return settings_; }
    const std::vector<AgentIntegrationStatus>& integrations() const { return integrations_; }
    const std::optional<std::string>& lastError() const { return lastError_; }
    const SDKCheckState& sdkCheckState() const { return sdkCheckState_; }
    const LocalAPIActivitySnapshot& apiActivity() const { return apiActivity_; }
    // The settings the server's request threads read; safe from any thread.
    std::shared_ptr<const SettingsSnapshot> settingsSnapshot() const { return snapshot_; }

    int port() const { return settings_.port; }
    QString baseURL() const;
    QString chatCompletionsURL() const;
    bool hasInlineRelaydenKey() const { return settings_.hasInlineRelaydenKey(); }
    bool keychainRelaydenKeyAvailable() const { return settings_.keychainRelaydenKeyAvailable; }
    bool launchAtLogin() const { return settings_.launchAtLogin; }
    bool menuBarOnly() const { return settings_.menuBarOnly; }
    bool isRunning() const { return isRunning_; }
    QString statusText() const { return QString::fromStdString(statusText_); }
    QVariantList integrationList() const;
    QString lastErrorText() const { return lastError_ ? QString::fromStdString(*lastError_) : QString(); }
    bool hasLastError() const { return lastError_.has_value(); }
    bool needsKeychainPermission() const { return needsKeychainPermission_; }
    SDKCheckStatus sdkCheckStatus() const { return sdkCheckState_.status; }
    QString sdkCheckText() const { return QString::fromStdString(sdkCheckState_.text); }
    bool isCheckingSDK() const { return isCheckingSDK_; }
    QVariantMap apiActivityMap() const;

    bool canStartServer() const { return settings_.hasInlineRelaydenKey() || settings_.keychainRelaydenKeyAvailable; }
    bool canPrepareAgentConfigs() const { return canStartServer(); }
    bool canCheckSDK() const { return canStartServer() && !isCheckingSDK_; }
    KeyState keyState() const;
    // The keyring is not on the session bus yet: the saved key is read once it is.
    bool waitingForKeyring() const { return waitingForKeyring_; }

    // The key as typed by the user, in memory until saveSettings() stores it. apiKeyDidChange()
    // follows on the next turn of the event loop.
    void setRelaydenKey(const std::string& key);
    Q_INVOKABLE void setRelaydenKey(const QString& key) { setRelaydenKey(key.toStdString()); }

    Q_INVOKABLE void startServer(bool allowKeychainPrompt, bool resolveSavedKey);
    // The launch and window-appearance start: the saved key read where the keyring gives
    // it without asking the user, then, with a key configured and the server stopped, a start.
    Q_INVOKABLE void startServerIfReady();
    Q_INVOKABLE void restartServer();
    Q_INVOKABLE void stopServer();
    // Stops the server and the bridge process, and ends a keyring call that waits (an
    // open unlock prompt too); shutdownFinished() follows once the bridge is gone.
    Q_INVOKABLE void shutdown();

    Q_INVOKABLE void saveSettings();
    Q_INVOKABLE void apiKeyDidChange();
    Q_INVOKABLE void setMenuBarOnly(bool menuBarOnly);
    void install(AgentIntegrationID id);
    Q_INVOKABLE void install(const QString& integrationID);
    // Returns at once; sdkCheckState carries the result.
    Q_INVOKABLE void checkSDKConnectivity();
    Q_INVOKABLE void dismissError() { setLastError(std::nullopt); }
    // A message for the window's notice banner from outside the model (the tray).
    void showNotice(const std::string& text) { setLastError(text); }
    // Takes that notice down again, once what it says no longer holds; another message stays.
    void clearNotice(const std::string& text) {
        if (lastError_ == text) setLastError(std::nullopt);
    }

    // Counts one finished request (the server's observer calls it through the main thread).
    void recordRequest(const LocalAPIRequestEvent& event);

Q_SIGNALS:
    void settingsChanged();
    void isRunningChanged();
    void statusTextChanged();
    void integrationsChanged();
    void lastErrorChanged();
    void needsKeychainPermissionChanged();
    void sdkCheckStateChanged();
    void isCheckingSDKChanged();
    void apiActivityChanged();
    void canStartServerChanged();
    void canCheckSDKChanged();
    void keyStateChanged();
    void shutdownFinished();

private:
    LocalAPIServer& server();
    bool serverListening() const;
    void updateStatusText();
    std::optional<std::string> applyLaunchAtLogin();
    bool prepareLocalAPIForAgentConfigs();
    void keyResolutionFailed(const std::exception& error, bool userAction = true);
    std::optional<RelaydenSettings> resolveKey(bool allowUserPrompt);
    void keyResolved(RelaydenSettings resolved);
    void resolveSavedKeySilently();
    void waitForKeyring();
    void stopWaitingForKeyring();
    void retryKeyring();
    RelaydenSettings storedForm() const;
    std::optional<AppSettingsSaveResult> saveToStore();
    void runConnectivityCheck();
    void finishConnectivityCheck(SDKCheckState result, bool clearError);

    void setSettings(const RelaydenSettings& settings);
    void setIsRunning(bool value);
    void setStatusText(std::string value);
    void setIntegrations(std::vector<AgentIntegrationStatus> value);
    void setLastError(std::optional<std::string> value);
    void setNeedsKeychainPermission(bool value);
    void setSDKCheckState(SDKCheckState value);
    void setIsCheckingSDK(bool value);
    void publishDerived();

    AppModelServices services_;
    AppModelConfig config_;
    std::shared_ptr<SettingsSnapshot> snapshot_;
    std::shared_ptr<RelaydenAppModelLink> link_;
    std::shared_ptr<StoreQueue> storeQueue_;
    // Shared with the shut-down's worker thread, which may outlive the model.
    std::shared_ptr<RelaydenRuntime> runtime_;

    RelaydenSettings settings_;
    bool isRunning_ = false;
    std::string statusText_;
    std::vector<AgentIntegrationStatus> integrations_;
    std::optional<std::string> lastError_;
    bool needsKeychainPermission_ = false;
    SDKCheckState sdkCheckState_;
    bool isCheckingSDK_ = false;
    LocalAPIActivitySnapshot apiActivity_;

    bool waitingForKeyring_ = false;
    std::chrono::steady_clock::time_point waitingSince_;
    std::chrono::milliseconds nextKeyringRetry_{0};
    QTimer* keyringRetry_ = nullptr;
    // The key in settings_ came from the keyring, not from the user: saving leaves the item as it is.
    bool keyFromKeyring_ = false;
    bool shuttingDown_ = false;

    // Derived values as last announced.
    bool announcedCanStart_ = false;
    bool announcedCanCheck_ = false;
    KeyState announcedKeyState_ = KeyState::NoKey;
};

}  // namespace relayden
