/*
 * Declares a QObject whose Q_PROPERTY and Q_INVOKABLE names let QML views bind to it as they would
 * to the application model. Several properties share one notify signal: settingsChanged covers
 * port, baseURL, chatCompletionsURL and menuBarOnly, lastErrorChanged covers lastError and
 * hasLastError, and canStartServerChanged covers canStartServer and canPrepareAgentConfigs. Tests
 * drive state through the public setters, which emit those signals, and afterwards read the public
 * record fields that the invocable operations append to.
 */
#pragma once
// Stands in for the application model: the same property and operation names,
// state set directly by the test, and a record of the calls the views make.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <vector>

#include "model/AgentRecords.h"

namespace relayden::testing {

class FakeAppModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(int port READ port NOTIFY settingsChanged)
    Q_PROPERTY(QString baseURL READ baseURL NOTIFY settingsChanged)
    Q_PROPERTY(QString chatCompletionsURL READ chatCompletionsURL NOTIFY settingsChanged)
    Q_PROPERTY(bool menuBarOnly READ menuBarOnly NOTIFY settingsChanged)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    Q_PROPERTY(QVariantList integrations READ integrations NOTIFY integrationsChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)
    Q_PROPERTY(bool hasLastError READ hasLastError NOTIFY lastErrorChanged)
    Q_PROPERTY(bool needsKeychainPermission READ needsKeychainPermission NOTIFY needsKeychainPermissionChanged)
    Q_PROPERTY(QVariantMap apiActivity READ apiActivity NOTIFY apiActivityChanged)
    Q_PROPERTY(bool canStartServer READ canStartServer NOTIFY canStartServerChanged)
    Q_PROPERTY(bool canPrepareAgentConfigs READ canStartServer NOTIFY canStartServerChanged)

public:
    int port() const { return port_; }
    QString baseURL() const { return QStringLiteral("http://127.0.0.1:%1/v1").arg(port_); }
    QString chatCompletionsURL() const { return baseURL() + QStringLiteral("/chat/completions"); }
    bool menuBarOnly() const { return menuBarOnly_; }
    bool isRunning() const { return isRunning_; }
    QString statusText() const { return statusText_; }
    QVariantList integrations() const;
    QString lastError() const { return lastError_; }
    // Derived from lastError_: an empty string means no error, so it needs no field of its own.
    bool hasLastError() const { return !lastError_.isEmpty(); }
    bool needsKeychainPermission() const { return needsKeychainPermission_; }
    QVariantMap apiActivity() const { return apiActivity_; }
    bool canStartServer() const { return canStartServer_; }

    // Only records the id; the integrations list does not change.
    Q_INVOKABLE void install(const QString& integrationID) { installCalls.append(integrationID); }
    Q_INVOKABLE void setMenuBarOnly(bool value);
    // As the model does: the status line names the address it listens on.
    Q_INVOKABLE void startServer(bool allowKeychainPrompt, bool resolveSavedKey);
    Q_INVOKABLE void stopServer();

    // Test controls.
    void setPort(int port);
    void setStatusText(const QString& text);
    void setRunning(bool running);
    void setKeyConfigured(bool configured);
    void setIntegrations(std::vector<AgentIntegrationStatus> statuses);
    void setActivity(long long input, long long output, long long cached, double cost);
    // Changes the state without adding to menuBarOnlyRequests, unlike setMenuBarOnly.
    void setMenuBarOnlyState(bool value);

    QStringList installCalls;
    // One pair per startServer call in call order, holding allowKeychainPrompt then
    // resolveSavedKey, including calls made while starting is refused.
    std::vector<std::pair<bool, bool>> startCalls;
    int stopCalls = 0;
    std::vector<bool> menuBarOnlyRequests;
    // When true, setMenuBarOnly still records the request but leaves menuBarOnly unchanged.
    bool refusesMenuBarOnly = false;

signals:
    void settingsChanged();
    void isRunningChanged();
    void statusTextChanged();
    void integrationsChanged();
    void lastErrorChanged();
    void needsKeychainPermissionChanged();
    void apiActivityChanged();
    void canStartServerChanged();

private:
    // The default port, which baseURL and the status text use until setPort is called.
    int port_ = 8787;
    bool menuBarOnly_ = false;
    bool isRunning_ = false;
    QString statusText_ = QStringLiteral("Ready to start local API");
    std::vector<AgentIntegrationStatus> integrations_;
    QString lastError_;
    bool needsKeychainPermission_ = false;
    QVariantMap apiActivity_;
    // True by default, so startServer succeeds until a test calls setKeyConfigured(false).
    bool canStartServer_ = true;
};

}  // namespace relayden::testing
