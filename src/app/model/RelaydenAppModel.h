#pragma once
// The application's one model object: it owns the local server and the services
// behind it, holds everything the window and the tray show, and carries out the
// user's commands. It lives on the main thread and never waits there: the store's
// calls (the keyring's above all) run on the StoreQueue's lanes and answer through
// queued calls, each answer applied only while what it answers still holds; the
// SavedKeyReader reads the saved key and tells the model what it found.

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/AppModelServices.h"
#include "app/model/LocalAPIActivitySnapshot.h"
#include "app/model/SavedKeyReader.h"
#include "app/model/SettingsSnapshot.h"
#include "app/model/StoreQueue.h"

namespace relayden {

class RelaydenRuntime;
class ModelLink;

class RelaydenAppModel : public QObject, private SavedKeyReader::Owner {
    Q_OBJECT
    // The settings, field by field (the key itself is never readable here).
    Q_PROPERTY(int port READ port NOTIFY settingsChanged)
    Q_PROPERTY(QString baseURL READ baseURL NOTIFY settingsChanged)
    Q_PROPERTY(QString chatCompletionsURL READ chatCompletionsURL NOTIFY settingsChanged)
    Q_PROPERTY(bool hasInlineRelaydenKey READ hasInlineRelaydenKey NOTIFY settingsChanged)
    Q_PROPERTY(bool keychainRelaydenKeyAvailable READ keychainRelaydenKeyAvailable NOTIFY settingsChanged)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin NOTIFY settingsChanged)
    Q_PROPERTY(bool menuBarOnly READ menuBarOnly WRITE setMenuBarOnly NOTIFY settingsChanged)
    // The state the window and the tray follow.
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
    // The saved key waits for a keyring that is not there or does not answer; the notice
    // says so, or, once the wait was given up, why the key could not be read.
    Q_PROPERTY(bool waitingForKeyring READ waitingForKeyring NOTIFY keyringWaitChanged)
    Q_PROPERTY(QString keyringNotice READ keyringNotice NOTIFY keyringWaitChanged)
    // The last save could not put the typed key into the keyring: it lasts for this run only.
    Q_PROPERTY(bool keyKeptInMemoryOnly READ keyKeptInMemoryOnly NOTIFY keyKeptInMemoryOnlyChanged)
    // The key typed last in the last run was not stored, and that was told: until the user
    // acts on it (Unlock Key, a new key, Dismiss), every launch tells it.
    Q_PROPERTY(bool keyOfLastRunNotStored READ keyOfLastRunNotStored NOTIFY keyOfLastRunNotStoredChanged)
    // Derived.
    Q_PROPERTY(bool canStartServer READ canStartServer NOTIFY canStartServerChanged)
    Q_PROPERTY(bool canPrepareAgentConfigs READ canPrepareAgentConfigs NOTIFY canStartServerChanged)
    Q_PROPERTY(bool canCheckSDK READ canCheckSDK NOTIFY canCheckSDKChanged)
    Q_PROPERTY(KeyState keyState READ keyState NOTIFY keyStateChanged)
    // What the key button shows, and its words for a tooltip and a screen reader.
    Q_PROPERTY(KeyHealth keyHealth READ keyHealth NOTIFY keyHealthChanged)
    Q_PROPERTY(QString keyHealthText READ keyHealthText NOTIFY keyHealthChanged)

public:
    enum class SDKCheckStatus { Idle, Success, Failure };
    Q_ENUM(SDKCheckStatus)
    // Tested in this order: no key, a key the keyring has not given us yet, ready.
    enum class KeyState { NoKey, KeyLocked, Ready };
    Q_ENUM(KeyState)
    // The key button: progress while a check runs; verified only once a check of the
    // key there is now succeeded and the keyring has stored it; the user must act
    // (no key, a locked or awaited one, a failed check, a key kept for this run only);
    // else unchecked.
    enum class KeyHealth { Checking, Verified, NeedsAttention, Unchecked };
    Q_ENUM(KeyHealth)

    struct SDKCheckState {
        SDKCheckStatus status = SDKCheckStatus::Idle;
        std::string text;
        bool operator==(const SDKCheckState&) const = default;
    };

    // Everything the key button's state follows from.
    struct KeyFacts {
        KeyState key = KeyState::NoKey;
        bool waitingForKeyring = false;
        bool checking = false;
        // The last check of the key there is now; idle when it has none.
        SDKCheckState check;
        // The key typed last is still on its way to the keyring.
        bool keySavePending = false;
        bool keyKeptInMemoryOnly = false;
    };
    struct KeyButton {
        KeyHealth health = KeyHealth::Unchecked;
        std::string text;
        bool operator==(const KeyButton&) const = default;
    };
    static KeyButton keyButtonFor(const KeyFacts& facts);

    // Loads the settings (not the key: the keyring is not asked) and the agents' states; starts nothing.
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
    KeyHealth keyHealth() const { return keyButton().health; }
    QString keyHealthText() const { return QString::fromStdString(keyButton().text); }
    KeyButton keyButton() const;
    bool waitingForKeyring() const { return keyReader_->wait() == SavedKeyReader::Wait::waiting; }
    QString keyringNotice() const;
    bool keyKeptInMemoryOnly() const { return lastSave_.keyKeptInMemoryOnly; }
    bool keyOfLastRunNotStored() const { return keyOfLastRunTold_; }
    // Calls on the store's lanes whose answers have not come back yet (a keyring that
    // does not answer, or an unlock prompt nobody answers, keeps them for good).
    bool storeCallsPending() const { return storeQueue_->pending(); }

    // The key as typed by the user, in memory until saveSettings() stores it. apiKeyDidChange()
    // follows on the next turn of the event loop.
    void setRelaydenKey(const std::string& key);
    Q_INVOKABLE void setRelaydenKey(const QString& key) { setRelaydenKey(key.toStdString()); }

    // With resolveSavedKey and the key only in the keyring, the start follows the keyring's answer.
    Q_INVOKABLE void startServer(bool allowKeychainPrompt, bool resolveSavedKey);
    // The launch and window-appearance start: the saved key read where the keyring gives
    // it without asking the user, then, with a key configured and the server stopped, a
    // start. A keyring that is not there, or has not answered within keyringAnswerLimit,
    // is waited for with the server started and the key locked when a key may be saved;
    // otherwise the key counts as missing, and the start comes if the keyring later gives one.
    Q_INVOKABLE void startServerIfReady();
    // Binds again with the settings there are now. The listener stays as it is: requests
    // in flight, streams included, finish with the key they started with.
    Q_INVOKABLE void restartServer();
    Q_INVOKABLE void stopServer();
    // Stops the server and the bridge process; shutdownFinished() follows once the bridge
    // is gone and the saves still queued are written (or storeDrainLimit has passed). A
    // keyring call that waits (an open unlock prompt too) is left as it is, never cancelled;
    // a key save among them is told at the next launch.
    Q_INVOKABLE void shutdown();

    Q_INVOKABLE void saveSettings();
    // Follows every change of the key (setRelaydenKey posts it): a typed key needs no
    // unlock and no keyring wait; a server left with no key at all stops; a running one
    // keeps serving, its next request reading the new key; else the status line follows.
    Q_INVOKABLE void apiKeyDidChange();
    Q_INVOKABLE void setMenuBarOnly(bool menuBarOnly);
    void install(AgentIntegrationID id);
    Q_INVOKABLE void install(const QString& integrationID);
    // Returns at once; sdkCheckState carries the result.
    Q_INVOKABLE void checkSDKConnectivity();
    // Dismissing that the key typed last time was not stored acts on it: the next launch
    // tells it no more. Another message gives way to it while it is not acted on.
    Q_INVOKABLE void dismissError();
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
    void keyHealthChanged();
    void keyringWaitChanged();
    void keyKeptInMemoryOnlyChanged();
    void keyOfLastRunNotStoredChanged();
    void shutdownFinished();

private:
    // SavedKeyReader::Owner.
    const RelaydenSettings& keySettings() const override { return settings_; }
    void keyringAwaited() override;
    void waitForKeyringChanged() override;
    void silentReadAnswered(const SavedKeyReader::Outcome& outcome, bool current) override;
    void silentReadOverdue() override;
    void keyringGivenUp() override;

    RelaydenRuntime& runtime();
    bool serverListening() const;
    void bindServer();
    void startWhenAsked();
    void updateStatusText();
    std::optional<std::string> applyLaunchAtLogin();
    bool prepareLocalAPIForAgentConfigs();
    void keyResolutionFailed(AppSettingsStoreError::Case failure, bool userAction);
    void keyResolved(const RelaydenSettings& resolved);
    // The key typed last time not stored: told once the keyring shows it does not hold it
    // (olderKeyHeld: it holds another), settled once the user acts on it or it is found.
    void tellKeyOfLastRun(bool olderKeyHeld);
    void settleKeyOfLastRun();
    bool isKeyOfLastRun(const std::string& key) const;
    RelaydenSettings storedForm() const;
    // The settings file's part of a save, and with withKey the key's (which may wait for the keyring).
    void saveToStore(bool withKey);
    void saveFinished();
    void runConnectivityCheck();
    void startCheckRun();
    void checkRunFinished(SDKCheckState result);
    void finishConnectivityCheck(SDKCheckState result, bool clearError);

    void setSettings(const RelaydenSettings& settings);
    void setIsRunning(bool value);
    void setStatusText(std::string value);
    void setIntegrations(std::vector<AgentIntegrationStatus> value);
    // holds: only dismissing the message (or what it tells ending) takes it down.
    void setLastError(std::optional<std::string> value, bool holds = false);
    // Takes down a message unless it holds.
    void clearPassingError();
    void setNeedsKeychainPermission(bool value);
    void setSDKCheckState(SDKCheckState value);
    void setIsCheckingSDK(bool value);
    void setKeyKeptInMemoryOnly(bool value);
    void publishDerived();

    AppModelServices services_;
    AppModelConfig config_;
    std::shared_ptr<SettingsSnapshot> snapshot_;
    std::shared_ptr<ModelLink> link_;
    std::unique_ptr<StoreQueue> storeQueue_;
    SavedKeyReader* keyReader_ = nullptr;
    // Shared with the shut-down's worker thread, which may outlive the model.
    std::shared_ptr<RelaydenRuntime> runtime_;

    RelaydenSettings settings_;
    bool isRunning_ = false;
    std::string statusText_;
    std::vector<AgentIntegrationStatus> integrations_;
    std::optional<std::string> lastError_;
    bool lastErrorHolds_ = false;
    bool needsKeychainPermission_ = false;
    SDKCheckState sdkCheckState_;
    bool isCheckingSDK_ = false;
    LocalAPIActivitySnapshot apiActivity_;

    // The launch (or the window appearing) asked for a start once the key is known.
    bool startAsked_ = false;
    // The key in settings_ came from the keyring, not from the user: saving leaves the item as it is.
    bool keyFromKeyring_ = false;
    // The key typed last in the last run was not stored: the launch's read leaves the key the
    // keyring holds locked, and only the user's own read (Unlock Key, the check) takes it.
    bool holdSavedKey_ = false;
    // That key, as the store's mark names it, until settled; and the notice, once told.
    std::optional<KeySaveMarks::Unstored> keyOfLastRun_;
    bool keyOfLastRunTold_ = false;
    std::string keyOfLastRunNotice_;
    // Key saves on their way to the keyring.
    int keySavesPending_ = 0;
    // What the last saves could not store: the settings file's part from the last file
    // save, keyKeptInMemoryOnly (the property's value) from the last key save.
    AppSettingsSaveResult lastSave_;
    // The key epoch the running check's run was started for.
    std::uint64_t checkEpoch_ = 0;
    bool shuttingDown_ = false;

    // Derived values as last announced.
    bool announcedCanStart_ = false;
    bool announcedCanCheck_ = false;
    KeyState announcedKeyState_ = KeyState::NoKey;
    KeyButton announcedKeyButton_;
};

}  // namespace relayden
