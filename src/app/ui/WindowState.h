#pragma once
// What the main window shows for the model's state: the key and server pills,
// the guided panel, the banner title and the key button's colour. QML reads
// these through a WindowState object; the rules are plain functions.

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
    // The key button: progress while checking, else one of the colours.
    enum class KeyButton { Checking, Verified, NeedsAttention, Neutral };
    Q_ENUM(KeyButton)

    using QObject::QObject;

    Q_INVOKABLE static QString keyStatusLabel(bool keyConfigured, bool needsKeychainPermission);
    Q_INVOKABLE static Tone keyTone(bool keyConfigured, bool needsKeychainPermission);
    Q_INVOKABLE static Panel guidedPanel(bool keyConfigured, bool needsKeychainPermission);
    Q_INVOKABLE static QString serverStatusLabel(bool isRunning);
    Q_INVOKABLE static Tone serverTone(bool isRunning, bool needsKeychainPermission);
    Q_INVOKABLE static QString bannerTitle(const QString& statusText);
    // sdkCheckSucceeded / sdkCheckFailed: the last connectivity check's outcome;
    // keyKeptInMemoryOnly: the keyring did not take the key, so it is gone after this run.
    Q_INVOKABLE static KeyButton keyButton(bool isChecking, bool keyConfigured, bool needsKeychainPermission,
                                           bool sdkCheckSucceeded, bool sdkCheckFailed, bool keyKeptInMemoryOnly);
};

}  // namespace relayden
