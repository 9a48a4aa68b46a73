#pragma once
// What the main window shows for the model's state: the key and server pills,
// the guided panel and the banner title. QML reads these through a WindowState
// object; the rules are plain functions. The key button's state is the model's
// keyHealth.

#include <QObject>
#include <QString>

namespace relayden {

class WindowState : public QObject {
    Q_OBJECT
public:
    enum class Tone { Ok, Muted, Warning };
    Q_ENUM(Tone)
    enum class Panel { KeyEntry, Unlock, Ready };
    Q_ENUM(Panel)

    using QObject::QObject;

    // waitingForKeyring: the saved key waits for a keyring that does not answer; nothing to unlock yet.
    Q_INVOKABLE static QString keyStatusLabel(bool keyConfigured, bool needsKeychainPermission,
                                              bool waitingForKeyring = false);
    Q_INVOKABLE static Tone keyTone(bool keyConfigured, bool needsKeychainPermission);
    Q_INVOKABLE static Panel guidedPanel(bool keyConfigured, bool needsKeychainPermission);
    Q_INVOKABLE static QString serverStatusLabel(bool isRunning);
    Q_INVOKABLE static Tone serverTone(bool isRunning, bool needsKeychainPermission);
    Q_INVOKABLE static QString bannerTitle(const QString& statusText);
};

}  // namespace relayden
