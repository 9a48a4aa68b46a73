// The view tests' program: one application object, offscreen and drawn by the
// software renderer (renders are the same on every machine), under a locale
// whose decimal separator is a comma (the figures must not follow it).
#include <QApplication>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/qml/QmlViews.h"
#include "app/window/AppController.h"

RELAYDEN_IMPORT_VIEWS_PLUGIN
RELAYDEN_IMPORT_WINDOW_PLUGIN

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    setenv("LOCPATH", RELAYDEN_VIEW_LOCALES, 1);
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    setenv("LANG", "de_DE.UTF-8", 1);
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
