/*
 * Maps the key and server flags to the window's labels, tones, guided panel and banner title; each
 * key rule checks for a missing key before a locked one.
 */
#include "app/ui/WindowState.h"

#include "app/model/AppTexts.h"

namespace relayden {

QString WindowState::keyStatusLabel(bool keyConfigured, bool needsKeychainPermission, bool waitingForKeyring) {
    if (!keyConfigured) return QStringLiteral("Needs Key");
    if (!needsKeychainPermission) return QStringLiteral("Ready");
    // Reached only with a key that still needs permission: (true, true, true) gives "Waiting for
    // Keyring" and (true, true, false) gives "Key Locked".
    return waitingForKeyring ? QStringLiteral("Waiting for Keyring") : QStringLiteral("Key Locked");
}

WindowState::Tone WindowState::keyTone(bool keyConfigured, bool needsKeychainPermission) {
    return keyConfigured && !needsKeychainPermission ? Tone::Ok : Tone::Warning;
}

WindowState::Panel WindowState::guidedPanel(bool keyConfigured, bool needsKeychainPermission) {
    if (!keyConfigured) return Panel::KeyEntry;
    return needsKeychainPermission ? Panel::Unlock : Panel::Ready;
}

QString WindowState::serverStatusLabel(bool isRunning) {
    return isRunning ? QStringLiteral("Server On") : QStringLiteral("Server Off");
}

WindowState::Tone WindowState::serverTone(bool isRunning, bool needsKeychainPermission) {
    if (!isRunning) return Tone::Muted;
    return needsKeychainPermission ? Tone::Warning : Tone::Ok;
}

QString WindowState::bannerTitle(const QString& statusText) {
    // The could-not-start text is its own title; any other status gets the brand's display name
    // followed by " needs attention".
    if (statusText == QString::fromUtf8(AppTexts::couldNotStart)) return statusText;
    return QString::fromUtf8(RelaydenBrand::displayName) + QStringLiteral(" needs attention");
}

}  // namespace relayden
