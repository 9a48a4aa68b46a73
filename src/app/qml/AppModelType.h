#pragma once
// The application model as a QML type. Views say `required property
// RelaydenAppModel model`, so a member they name that the model lacks is an
// error when the view loads. Declared here because the model links Qt6::Core alone.

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "app/model/RelaydenAppModel.h"

namespace relayden {

struct RelaydenAppModelForeign {
    Q_GADGET
    QML_FOREIGN(relayden::RelaydenAppModel)
    QML_NAMED_ELEMENT(RelaydenAppModel)
    QML_UNCREATABLE("The application makes its one model.")
};

}  // namespace relayden
