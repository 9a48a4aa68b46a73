/*
 * Implements the fake's state changes and the operations that views call. Each test setter stores
 * its value and emits that property's change signal so bound views read it again;
 * setMenuBarOnlyState alone does nothing when the value is unchanged. The invocable operations
 * first append to the public call records and only then change state through those setters, so a
 * call that is refused or has no effect is still recorded.
 */
#include "FakeAppModel.h"

namespace relayden::testing {

// Builds one map per stored status, in stored order, under the keys the views read; an absent
// configPath becomes an empty string, and needsUpdate and actionTitle are computed by the status
// record itself.
QVariantList FakeAppModel::integrations() const {
    QVariantList list;
    for (const AgentIntegrationStatus& status : integrations_) {
        list.append(QVariantMap{
            {"id", QString::fromUtf8(AgentIntegration::rawValue(status.id))},
            {"displayName", QString::fromUtf8(AgentIntegration::displayName(status.id))},
            {"installed", status.installed},
            {"configPath", status.configPath ? QString::fromStdString(*status.configPath) : QString()},
            {"detail", QString::fromStdString(status.detail)},
            {"canInstall", status.canInstall},
            {"needsUpdate", status.needsUpdate()},
            {"actionTitle", QString::fromStdString(status.actionTitle())},
        });
    }
    return list;
}

// Every request is recorded, even a refused one; with refusesMenuBarOnly set the state stays as it
// was, so a test can see what a view does when the model does not follow its toggle.
void FakeAppModel::setMenuBarOnly(bool value) {
    menuBarOnlyRequests.push_back(value);
    if (!refusesMenuBarOnly) setMenuBarOnlyState(value);
}

void FakeAppModel::startServer(bool allowKeychainPrompt, bool resolveSavedKey) {
    startCalls.emplace_back(allowKeychainPrompt, resolveSavedKey);
    if (!canStartServer_) return;
    setRunning(true);
    setStatusText(QStringLiteral("Listening on ") + baseURL());
}

// Counts the call, then puts the status back to the same text the field starts with.
void FakeAppModel::stopServer() {
    ++stopCalls;
    setRunning(false);
    setStatusText(QStringLiteral("Ready to start local API"));
}

// The early return keeps an unchanged value from emitting settingsChanged, which would make every
// settings binding re-read.
void FakeAppModel::setMenuBarOnlyState(bool value) {
    if (menuBarOnly_ == value) return;
    menuBarOnly_ = value;
    emit settingsChanged();
}

// settingsChanged also notifies baseURL, chatCompletionsURL and menuBarOnly, so views re-read all
// of them after a port change.
void FakeAppModel::setPort(int port) {
    port_ = port;
    emit settingsChanged();
}

void FakeAppModel::setStatusText(const QString& text) {
    statusText_ = text;
    emit statusTextChanged();
}

void FakeAppModel::setRunning(bool running) {
    isRunning_ = running;
    emit isRunningChanged();
}

// canStartServer_ backs both canStartServer and canPrepareAgentConfigs, so this one setter flips
// both.
void FakeAppModel::setKeyConfigured(bool configured) {
    canStartServer_ = configured;
    emit canStartServerChanged();
}

void FakeAppModel::setIntegrations(std::vector<AgentIntegrationStatus> statuses) {
    integrations_ = std::move(statuses);
    emit integrationsChanged();
}

// Replaces the whole map; the counts are stored as qint64 so large token totals keep 64 bits
// inside the QVariant.
void FakeAppModel::setActivity(long long input, long long output, long long cached, double cost) {
    apiActivity_ = QVariantMap{{"inputTokens", qint64(input)},
                               {"outputTokens", qint64(output)},
                               {"cachedInputTokens", qint64(cached)},
                               {"costDollars", cost}};
    emit apiActivityChanged();
}

}  // namespace relayden::testing
