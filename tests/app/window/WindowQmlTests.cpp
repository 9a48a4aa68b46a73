// Every QML file of the window and the views, loaded with the real model in each
// key state: a member the model lacks, a value of the wrong type or a failing
// binding is a QML warning, and any warning fails the test.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QRegularExpression>

#include <memory>

#include "AppModelFakes.h"
#include "ViewHarness.h"
#include "app/qml/QmlViews.h"
#include "app/window/AppController.h"

using namespace relayden;
using namespace relayden::testing;

namespace {

// Collects the QML warnings (and worse) reported while it lives: those that name
// a QML file, and the "qml" and "js" categories; the platform plugin's own go by.
class WarningLog {
public:
    WarningLog() {
        active_ = this;
        previous_ = qInstallMessageHandler(&WarningLog::handle);
    }
    ~WarningLog() {
        qInstallMessageHandler(previous_);
        active_ = nullptr;
    }
    QStringList take() { return std::exchange(messages_, {}); }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        const QByteArray category(context.category ? context.category : "");
        const bool qml = context.file != nullptr || category == "qml" || category == "js";
        if (active_ && type != QtDebugMsg && type != QtInfoMsg && qml) {
            active_->messages_.append(text);
        }
        if (active_ && active_->previous_) active_->previous_(type, context, text);
    }

    static inline WarningLog* active_ = nullptr;
    QtMessageHandler previous_ = nullptr;
    QStringList messages_;
};

// The application around the real model over fake services, with the key set up and started.
struct Shell {
    FakeServices fakes;
    PortRun ports{2, 0};
    std::unique_ptr<AppController> controller;

    explicit Shell(KeySetup key) {
        ModelFixture::store(fakes, key, ports.first());
        controller = std::make_unique<AppController>(fakes.services());
        if (key != KeySetup::none) controller->model().startServer(false, false);
    }
    ~Shell() {
        controller.reset();
        QCoreApplication::processEvents();
    }
    RelaydenAppModel& model() { return controller->model(); }
};

struct QmlFile {
    QString type;
    QString url;
    QString text;
};

std::vector<QmlFile> qmlFiles() {
    std::vector<QmlFile> files;
    const std::pair<const char*, const char*> folders[] = {{"src/app/window", "Relayden/App"},
                                                           {"src/app/qml", "Relayden/Views"}};
    for (const auto& [folder, module] : folders) {
        QDir dir(QStringLiteral(RELAYDEN_SOURCE_DIR "/") + QString::fromUtf8(folder));
        for (const QString& name : dir.entryList({QStringLiteral("*.qml")}, QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
            files.push_back({QFileInfo(name).completeBaseName(),
                             QStringLiteral("qrc:/%1/%2").arg(QString::fromUtf8(module), name),
                             QString::fromUtf8(file.readAll())});
        }
    }
    return files;
}

// A host window around one component, its required properties bound to the model and the shell.
QString hostText(const QmlFile& file) {
    QStringList bindings;
    static const QRegularExpression required(QStringLiteral("\\n    required property (\\S+) (\\w+)"));
    for (auto match = required.globalMatch(file.text); match.hasNext();) {
        auto found = match.next();
        QString kind = found.captured(1), name = found.captured(2);
        QString value = kind == QStringLiteral("RelaydenAppModel") ? QStringLiteral("host.appModel")
                        : kind == QStringLiteral("AppController") ? QStringLiteral("host.appShell")
                        : name == QStringLiteral("activity")      ? QStringLiteral("host.appModel.apiActivity")
                        : name == QStringLiteral("status")        ? QStringLiteral("host.appModel.integrations[0]")
                                                                  : QString();
        EXPECT_FALSE(value.isEmpty()) << file.type.toStdString() << " needs " << name.toStdString();
        bindings << QStringLiteral("%1: %2").arg(name, value);
    }
    if (file.text.contains(QStringLiteral("pragma Singleton"))) {
        return QStringLiteral("import QtQuick\nimport Relayden.Views\nimport Relayden.App\n"
                              "Item { required property RelaydenAppModel appModel; required property AppController appShell;"
                              " readonly property QtObject it: %1 }\n")
            .arg(file.type);
    }
    return QStringLiteral("import QtQuick\nimport QtQuick.Controls\nimport Relayden.Views\nimport Relayden.App\n"
                          "ApplicationWindow { id: host; width: 900; height: 700; visible: true\n"
                          "  required property RelaydenAppModel appModel\n  required property AppController appShell\n"
                          "  %1 { %2 }\n}\n")
        .arg(file.type, bindings.join(QStringLiteral("; ")));
}

}  // namespace

TEST(WindowQml, EveryFileLoadsWithTheRealModelInEveryKeyStateWithoutAWarning) {
    const auto files = qmlFiles();
    ASSERT_GE(files.size(), 25u);
    for (KeySetup key : {KeySetup::none, KeySetup::keyringLocked, KeySetup::inlineKey}) {
        Shell shell(key);
        WarningLog log;
        QQmlEngine engine;
        QmlViews::prepareEngine(engine);
        for (const QmlFile& file : files) {
            SCOPED_TRACE(file.type.toStdString() + " with key state " + std::to_string(int(shell.model().keyState())));
            QQmlComponent component(&engine);
            QVariantMap properties{{QStringLiteral("appModel"), QVariant::fromValue(&shell.model())},
                                   {QStringLiteral("appShell"), QVariant::fromValue(shell.controller.get())}};
            if (file.type == QStringLiteral("MainWindow")) {
                component.loadUrl(QUrl(file.url));
                properties = {{QStringLiteral("model"), QVariant::fromValue(&shell.model())},
                              {QStringLiteral("shell"), QVariant::fromValue(shell.controller.get())}};
            } else {
                component.setData(hostText(file).toUtf8(), QUrl(QStringLiteral("qrc:/tests/Host%1.qml").arg(file.type)));
            }
            if (!component.isReady()) {
                ADD_FAILURE() << component.errorString().toStdString();
                continue;
            }
            std::unique_ptr<QObject> object(component.createWithInitialProperties(properties));
            EXPECT_TRUE(object) << component.errorString().toStdString();
            if (auto* window = qobject_cast<QQuickWindow*>(object.get())) window->grabWindow();
            QCoreApplication::processEvents();
            EXPECT_EQ(log.take(), QStringList());
        }
    }
}

// The window as the application shows it: each key state, the key dialog opened and closed.
TEST(WindowQml, TheApplicationsWindowShowsEveryStateWithoutAWarning) {
    for (KeySetup key : {KeySetup::none, KeySetup::keyringLocked, KeySetup::inlineKey}) {
        Shell shell(key);
        WarningLog log;
        shell.controller->revealMainWindow();
        QQuickWindow* window = shell.controller->mainWindow();
        ASSERT_TRUE(window);
        auto* content = window->findChild<QQuickItem*>(QStringLiteral("contentView"));
        ASSERT_TRUE(content);
        content->setProperty("showingAPIKeyDialog", true);
        window->grabWindow();
        EXPECT_TRUE(ViewHarness::waitUntil([&] { return window->findChild<QObject*>(QStringLiteral("apiKeyDialog")); }));
        content->setProperty("showingAPIKeyDialog", false);
        window->grabWindow();
        QCoreApplication::processEvents();
        EXPECT_EQ(log.take(), QStringList()) << int(key);
    }
}
