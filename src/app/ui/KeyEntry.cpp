#include "app/ui/KeyEntry.h"

#include <QMetaObject>
#include <QVariant>

#include "support/Text.h"

namespace relayden {

QString KeyEntry::trimmed(const QString& draft) {
    return QString::fromStdString(text::trimmed(draft.toStdString()));
}

bool KeyEntry::isAcceptable(const QString& draft) {
    return text::graphemeCount(text::trim(draft.toStdString())) >= static_cast<std::size_t>(minimumLength);
}

bool KeyEntry::save(QObject* model, const QString& draft) {
    if (!model || !isAcceptable(draft)) return false;
    QMetaObject::invokeMethod(model, "setRelaydenKey", Q_ARG(QString, trimmed(draft)));
    QMetaObject::invokeMethod(model, "saveSettings");
    if (model->property("canStartServer").toBool()) {
        QMetaObject::invokeMethod(model, "startServer", Q_ARG(bool, true), Q_ARG(bool, true));
    }
    if (model->property("canCheckSDK").toBool()) QMetaObject::invokeMethod(model, "checkSDKConnectivity");
    return true;
}

}  // namespace relayden
