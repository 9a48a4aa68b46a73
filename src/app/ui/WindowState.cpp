#include "app/ui/WindowState.h"

#include "app/model/AppTexts.h"

namespace relayden {

QString WindowState::keyStatusLabel(bool keyConfigured, bool needsKeychainPermission) {
    if (!keyConfigured) return QStringLiteral("Needs Key");
    return needsKeychainPermission ? QStringLiteral("Key Locked") : QStringLiteral("Ready");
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
    if (statusText == QString::fromUtf8(AppTexts::couldNotStart)) return statusText;
    return QString::fromUtf8(RelaydenBrand::displayName) + QStringLiteral(" needs attention");
}

WindowState::KeyButton WindowState::keyButton(bool isChecking, bool keyConfigured, bool needsKeychainPermission,
                                              bool sdkCheckSucceeded, bool sdkCheckFailed, bool keyKeptInMemoryOnly) {
    if (isChecking) return KeyButton::Checking;
    if (!keyConfigured || needsKeychainPermission || sdkCheckFailed || keyKeptInMemoryOnly) return KeyButton::NeedsAttention;
    if (sdkCheckSucceeded) return KeyButton::Verified;
    return KeyButton::Neutral;
}

}  // namespace relayden
