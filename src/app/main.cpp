// Relayden, the desktop application.
//
//   relayden [--screenshot FILE]
//
// One instance per user: a second launch asks the first to show its window and
// ends. --screenshot renders the window once (also offscreen), saves it as FILE
// and ends.

#include <QApplication>
#include <QCommandLineParser>
#include <QQuickWindow>
#include <QTimer>

#include "QmlViews.h"
#include "app/model/AppTexts.h"
#include "app/model/SystemServices.h"
#include "app/ui/SingleInstance.h"
#include "app/window/AppController.h"

RELAYDEN_IMPORT_VIEWS_PLUGIN

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Relayden"));
    QApplication::setApplicationVersion(QStringLiteral(RELAYDEN_APP_VERSION));
    QGuiApplication::setDesktopFileName(QString::fromUtf8(relayden::AppTexts::applicationID));
    // Quitting goes through the handshake, never through the last window closing.
    QApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption screenshot(QStringLiteral("screenshot"), QStringLiteral("Save the window as an image and end."),
                                  QStringLiteral("file"));
    parser.addOption(screenshot);
    parser.process(application);

    relayden::SingleInstance instance(relayden::SingleInstance::defaultFolder());
    if (!parser.isSet(screenshot) && instance.claim() == relayden::SingleInstance::Role::Secondary) return 0;

    relayden::AppController controller(relayden::makeSystemServices());
    QObject::connect(&instance, &relayden::SingleInstance::reopenRequested, &controller, &relayden::AppController::reopen);
    controller.quitHandshake().watchSignals();

    if (parser.isSet(screenshot)) {
        QString file = parser.value(screenshot);
        QObject::connect(&controller, &relayden::AppController::mainWindowShown, &controller, [&, file](QQuickWindow* window) {
            QTimer::singleShot(1500, window, [&controller, window, file] {
                bool saved = window->grabWindow().save(file);
                if (!saved) qWarning("could not save %s", qPrintable(file));
                controller.quit();
            });
        });
        controller.revealMainWindow();
        // A saved key is read here (an unlocked keyring needs no prompt) so the picture shows the ready window.
        if (controller.model().canStartServer()) controller.model().startServer(true, true);
    } else {
        QTimer::singleShot(0, &controller, [&controller] { controller.launch(); });
    }
    return application.exec();
}
