// Relayden, the desktop application.
//
//   relayden [--screenshot FILE] [--help] [--version]
//
// One instance per user: a second launch asks the first to show its window and
// ends. --screenshot renders the window over a model in a fixed state offscreen,
// saves it as FILE and ends, touching nothing of the running one. --help,
// --version and --screenshot need no display; a launch where none opens says so
// and ends with status 1.

#include <QApplication>
#include <QCommandLineParser>
#include <QQuickWindow>
#include <QTimer>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "app/model/AppTexts.h"
#include "app/model/PreviewServices.h"
#include "app/model/SystemServices.h"
#include "app/qml/QmlViews.h"
#include "app/ui/DisplayGuard.h"
#include "app/ui/SingleInstance.h"
#include "app/window/AppController.h"

RELAYDEN_IMPORT_VIEWS_PLUGIN
RELAYDEN_IMPORT_WINDOW_PLUGIN

#ifdef __SANITIZE_ADDRESS__
// The sanitizer build. The X and GL libraries that Qt loads as plugins leave
// allocations behind at exit and read atom names with strndup past their end;
// neither is ours, so this program checks neither (the model's own tests do check leaks).
extern "C" int __lsan_is_turned_off() { return 1; }
#endif

namespace {

void relaxStringChecksForPlatformLibraries(char** argv) {
#ifdef __SANITIZE_ADDRESS__
    const char* options = std::getenv("ASAN_OPTIONS");
    if (!options || !std::strstr(options, "strict_string_checks=1") || std::strstr(options, "strict_string_checks=0")) {
        return;
    }
    std::string relaxed = std::string(options) + ":strict_string_checks=0";  // the last setting wins
    ::setenv("ASAN_OPTIONS", relaxed.c_str(), 1);
    ::execv("/proc/self/exe", argv);
#else
    (void)argv;
#endif
}

// The window over a model in a fixed state, saved as an image: no server, no
// settings or keyring read or written, no instance lock, so it may run beside
// the application.
int saveScreenshot(QApplication& application, const QString& file) {
    relayden::AppModelConfig config;
    config.serves = false;
    relayden::AppController controller(relayden::makePreviewServices(), config);
    auto& model = controller.model();
    model.recordRequest({"POST", "/v1/chat/completions", 200, 2400, true, relayden::LocalAPIUsage{48211, 3170, 12500, 0.1315}, {}});
    int status = 0;
    QObject::connect(&controller, &relayden::AppController::mainWindowShown, &controller, [&](QQuickWindow* window) {
        // The window's own size, not one fitted to the offscreen platform's small screen.
        window->resize(relayden::AppController::preferredSize);
        QTimer::singleShot(1500, window, [&, window] {
            if (!window->grabWindow().save(file)) {
                qWarning("could not save %s", qPrintable(file));
                status = 1;
            }
            controller.quit();
        });
    });
    controller.revealMainWindow();
    int exitCode = application.exec();
    return status != 0 ? status : exitCode;
}

bool asksForScreenshot(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--screenshot") == 0 || std::strncmp(argv[i], "--screenshot=", 13) == 0) return true;
    }
    return false;
}

// Help and version are answered before any display is opened, as command-line tools answer them.
// A command line with Qt's own options is left to the parse below, and so is --help-all, which
// lists the options of Qt's display platform.
void answerHelpOrVersion(int argc, char** argv, QCommandLineParser& parser, const QCommandLineOption& help,
                         const QCommandLineOption& version) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    if (!parser.parse(arguments) || parser.isSet(QStringLiteral("help-all"))) return;
    if (!parser.isSet(help) && !parser.isSet(version)) return;
    QCoreApplication application(argc, argv);
    parser.process(application);  // prints the answer and ends
}

}  // namespace

int main(int argc, char** argv) {
    relaxStringChecksForPlatformLibraries(argv);
    QApplication::setApplicationName(QStringLiteral("Relayden"));
    QApplication::setApplicationVersion(QStringLiteral(RELAYDEN_APP_VERSION));

    QCommandLineParser parser;
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    QCommandLineOption screenshot(QStringLiteral("screenshot"), QStringLiteral("Save the window as an image and end."),
                                  QStringLiteral("file"));
    parser.addOption(screenshot);
    answerHelpOrVersion(argc, argv, parser, help, version);

    // The picture never shows on the user's display, and looks the same on every machine.
    if (asksForScreenshot(argc, argv)) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
    std::optional<relayden::DisplayGuard> displayGuard(std::in_place);
    QApplication application(argc, argv);
    displayGuard.reset();
    QGuiApplication::setDesktopFileName(QString::fromUtf8(relayden::AppTexts::applicationID));
    // Quitting goes through the handshake, never through the last window closing.
    QApplication::setQuitOnLastWindowClosed(false);

    parser.process(application);

    if (parser.isSet(screenshot)) return saveScreenshot(application, parser.value(screenshot));

    // Ends here only once the running instance has shown itself; a launch while it quits waits for it to go.
    relayden::SingleInstance instance(relayden::SingleInstance::defaultFolder());
    if (instance.claim() == relayden::SingleInstance::Role::Secondary) return 0;

    relayden::AppController controller(relayden::makeSystemServices());
    QObject::connect(&instance, &relayden::SingleInstance::reopenRequested, &controller, &relayden::AppController::reopen);
    QObject::connect(&controller.quitHandshake(), &relayden::QuitHandshake::quitStarted, &instance,
                     &relayden::SingleInstance::resign);
    controller.quitHandshake().watchSignals();

    QTimer::singleShot(0, &controller, [&controller] { controller.launch(); });
    int status = application.exec();
    // A second quit, or a shut-down past its deadline: no destructor may wait for the
    // server's threads. The bridge's keeper ends the bridge, with all it started, once we
    // are gone. A keyring call still waiting (an unlock prompt nobody answered) is left to
    // the keyring, never cancelled, and no destructor may run under it.
    if (controller.quitHandshake().abandoned() || controller.model().storeCallsPending()) {
        std::fflush(nullptr);
        ::_exit(status);
    }
    return status;
}
