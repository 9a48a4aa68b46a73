#pragma once
// The window's rules as QML singletons: KeyEntry and WindowState live in the
// ui layer, which knows nothing of QML.

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "app/ui/KeyEntry.h"
#include "app/ui/WindowState.h"

namespace relayden {

struct KeyEntryForeign {
    Q_GADGET
    QML_FOREIGN(relayden::KeyEntry)
    QML_NAMED_ELEMENT(KeyEntry)
    QML_SINGLETON
};

struct WindowStateForeign {
    Q_GADGET
    QML_FOREIGN(relayden::WindowState)
    QML_NAMED_ELEMENT(WindowState)
    QML_SINGLETON
};

}  // namespace relayden
