#pragma once
// Making the Relayden.Views module available to a QML engine. The module is a
// static library, so a program that shows the views imports its plugin once, in
// one of its own source files:
//
//   #include "app/qml/QmlViews.h"
//   RELAYDEN_IMPORT_VIEWS_PLUGIN
//   ...
//   relayden::QmlViews::prepareEngine(engine);   // then "import Relayden.Views"

#include <QtQml/qqmlextensionplugin.h>

class QQmlEngine;

#define RELAYDEN_IMPORT_VIEWS_PLUGIN Q_IMPORT_QML_PLUGIN(Relayden_ViewsPlugin)

namespace relayden {

class ViewSupport;

namespace QmlViews {

inline constexpr const char* moduleURI = "Relayden.Views";

// Lets the engine find the module among the program's resources (Qt 6.4 does
// not search there by itself).
void prepareEngine(QQmlEngine& engine);

// The engine's one ViewSupport (timings, scheduler, icon folders).
ViewSupport* support(QQmlEngine& engine);

}  // namespace QmlViews
}  // namespace relayden
