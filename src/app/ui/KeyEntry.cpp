/*
 * Checks typed keys against the minimum length and carries out a save in a fixed order, either
 * directly or queued on the model's thread.
 */
#include "app/ui/KeyEntry.h"

#include "support/Text.h"

namespace relayden {

QString KeyEntry::trimmed(const QString& draft) {
    return QString::fromStdString(text::trimmed(draft.toStdString()));
}

bool KeyEntry::isAcceptable(const QString& draft) {
    return text::graphemeCount(text::trim(draft.toStdString())) >= static_cast<std::size_t>(minimumLength);
}

bool KeyEntry::save(RelaydenAppModel& model, const QString& draft) {
    if (!isAcceptable(draft)) return false;
    model.setRelaydenKey(trimmed(draft));
    model.saveSettings();
    if (model.canStartServer()) model.startServer(true, true);
    if (model.canCheckSDK()) model.checkSDKConnectivity();
    return true;
}

bool KeyEntry::save(RelaydenAppModel* model, const QString& draft) {
    if (!model || !isAcceptable(draft)) return false;
    // The draft is copied into the call; true here means only that the key was acceptable, not
    // that the save has run.
    QMetaObject::invokeMethod(model, [model, draft] { save(*model, draft); }, Qt::QueuedConnection);
    return true;
}

}  // namespace relayden
