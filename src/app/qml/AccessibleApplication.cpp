#include "app/qml/AccessibleApplication.h"

#include <QGuiApplication>
#include <QWindow>

namespace relayden {

namespace {

QAccessibleInterface* makeApplication(const QString&, QObject* object) {
    // Only the application object gets this root. For any other object the factory returns
    // nullptr, so other factories or Qt's defaults handle it.
    return object && object == QCoreApplication::instance() ? new AccessibleApplication : nullptr;
}

}  // namespace

void AccessibleApplication::install() {
    // The static local runs the lambda once per process, so the factory is never installed twice.
    static const bool installed = [] {
        QAccessible::installFactory(&makeApplication);
        // A root Qt made before is let go, so the next one asked for is this one.
        QAccessibleInterface* root = QAccessible::queryAccessibleInterface(QCoreApplication::instance());
        // A root that is already ours is kept.
        if (root && !dynamic_cast<AccessibleApplication*>(root)) {
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(root));
        }
        return true;
    }();
    (void)installed;
}

QList<QWindow*> AccessibleApplication::shownPopups() {
    QList<QWindow*> popups;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        // A popup with no accessible root is left out, since it would have no interface to return.
        if (window->type() == Qt::Popup && window->isVisible() && window->accessibleRoot()) popups << window;
    }
    return popups;
}

int AccessibleApplication::childCount() const {
    return QAccessibleApplication::childCount() + int(shownPopups().size());
}

QAccessibleInterface* AccessibleApplication::child(int index) const {
    const int own = QAccessibleApplication::childCount();
    // Indices past Qt's own children map to popups. With 2 own children, index 3 gives popups[1],
    // and index 4 with two popups gives nullptr.
    if (index < own) return QAccessibleApplication::child(index);
    const QList<QWindow*> popups = shownPopups();
    return index - own < popups.size() ? popups.at(index - own)->accessibleRoot() : nullptr;
}

int AccessibleApplication::indexOfChild(const QAccessibleInterface* child) const {
    const int index = QAccessibleApplication::indexOfChild(child);
    // A null child, or one Qt already knows, returns Qt's answer as is.
    if (index >= 0 || !child) return index;
    const QList<QWindow*> popups = shownPopups();
    for (int i = 0; i < popups.size(); ++i) {
        // Popups are matched by the object behind the interface. The index is offset past Qt's own
        // children, mirroring child().
        if (popups.at(i)->accessibleRoot()->object() == child->object()) return QAccessibleApplication::childCount() + i;
    }
    return -1;
}

}  // namespace relayden
