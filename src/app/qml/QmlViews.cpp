/*
 * Readies a QML engine for the views module, and reaches its ViewSupport singleton by building a
 * small in-memory component that imports the module and exposes the singleton as a property.
 */
#include "app/qml/QmlViews.h"

#include <QQmlComponent>

#include <memory>
#include <QQmlEngine>

#include "app/qml/AccessibleApplication.h"
#include "app/qml/AccessibleItem.h"
#include "app/qml/ViewSupport.h"

namespace relayden::QmlViews {

void prepareEngine(QQmlEngine& engine) {
    engine.addImportPath(QStringLiteral("qrc:/"));
    AccessibleItem::install();
    AccessibleApplication::install();
}

ViewSupport* support(QQmlEngine& engine) {
    // The module's types are registered when it is first imported.
    QQmlComponent probe(&engine);
    probe.setData("import QtQml\nimport Relayden.Views\nQtObject { readonly property QtObject support: ViewSupport }\n",
                  QUrl(QStringLiteral("qrc:/relayden/ViewSupportProbe.qml")));
    std::unique_ptr<QObject> object(probe.create());
    // A null object means the probe could not be compiled or created, for example when the module
    // cannot be imported; the caller then gets null.
    if (!object) return nullptr;
    return qobject_cast<ViewSupport*>(object->property("support").value<QObject*>());
}

}  // namespace relayden::QmlViews
