// Every QML file of the window and the views, loaded with the real model in each
// key state: a member the model lacks, a value of the wrong type or a failing
// binding is a QML warning, and any warning fails the test.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>

#include <clocale>
#include <memory>
#include <system_error>

#include "AppModelFakes.h"
#include "ViewHarness.h"
#include "app/qml/AccessibleSecretFilter.h"
#include "app/qml/QmlViews.h"
#include "app/qml/ViewSupport.h"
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
        if (key != KeySetup::none) {
            EXPECT_TRUE(launch(controller->model()));
        }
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

// The window as the application shows it: each key state, the scroll bar, the key
// dialog opened and gone after the window is revealed again, the application's icon.
TEST(WindowQml, TheApplicationsWindowShowsEveryStateWithoutAWarning) {
    for (KeySetup key : {KeySetup::none, KeySetup::keyringLocked, KeySetup::inlineKey}) {
        Shell shell(key);
        EXPECT_FALSE(QGuiApplication::windowIcon().isNull());  // the application's own, from its resources
        WarningLog log;
        shell.controller->revealMainWindow();
        QQuickWindow* window = shell.controller->mainWindow();
        ASSERT_TRUE(window);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the content a reveal replaced
        auto* content = window->findChild<QQuickItem*>(QStringLiteral("contentView"));
        ASSERT_TRUE(content);
        if (key == KeySetup::inlineKey) {
            // A scroll bar shows whenever some of the ready layout is out of sight.
            auto* scroll = window->findChild<QQuickItem*>(QStringLiteral("contentScroll"));
            ASSERT_TRUE(scroll);
            for (int height : {560, 1400}) {
                window->resize(893, height);
                window->grabWindow();
                const bool hidden = scroll->property("contentHeight").toReal() > scroll->height();
                if (height == 560) {
                    EXPECT_TRUE(hidden);
                }
                bool barShown = false;
                for (auto* bar : scroll->findChildren<QQuickItem*>()) {
                    if (QByteArray(bar->metaObject()->className()).contains("ScrollBar") &&
                        bar->property("orientation").toInt() == Qt::Vertical) {
                        barShown = bar->isVisible() && bar->property("policy").toInt() == 2;  // always on
                    }
                }
                EXPECT_EQ(barShown, hidden) << height;
            }
        }
        content->setProperty("showingAPIKeyDialog", true);
        window->grabWindow();
        EXPECT_TRUE(ViewHarness::waitUntil([&] { return window->findChild<QObject*>(QStringLiteral("apiKeyDialog")); }));
        // Revealed again, the window starts afresh: no dialog left open with its draft.
        shell.controller->revealMainWindow();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        window->grabWindow();
        EXPECT_EQ(window->findChild<QObject*>(QStringLiteral("apiKeyDialog")), nullptr);
        EXPECT_FALSE(window->findChild<QQuickItem*>(QStringLiteral("contentView"))->property("showingAPIKeyDialog").toBool());
        EXPECT_EQ(log.take(), QStringList()) << int(key);
    }
}

namespace {

void collectAccessible(QAccessibleInterface* node, std::vector<std::pair<QAccessible::Role, QString>>& out, int depth = 0) {
    if (!node || depth > 60) return;
    out.emplace_back(node->role(), node->text(QAccessible::Name));
    for (int i = 0; i < node->childCount(); ++i) collectAccessible(node->child(i), out, depth + 1);
}

}  // namespace

// A keyboard-only user saves a key (Return in the panel's field does not save; Tab
// reaches Save Key and Space presses it), and every control then shown says what it acts on.
TEST(WindowQml, TheKeyIsSavedFromTheKeyboardAndEveryControlSaysWhatItActsOn) {
    Shell shell(KeySetup::none);
    shell.controller->revealMainWindow();
    QQuickWindow* window = shell.controller->mainWindow();
    ASSERT_TRUE(window);
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(static_cast<QWindow*>(window)));
    ASSERT_TRUE(ViewHarness::waitUntil([&] {
        return window->activeFocusItem() && window->activeFocusItem()->objectName() == QStringLiteral("keyField");
    }));
    for (char c : std::string("key_0123456789abcdef")) QTest::keyClick(window, c);
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_EQ(shell.model().keyState(), RelaydenAppModel::KeyState::NoKey);
    QTest::keyClick(window, Qt::Key_Tab);
    ASSERT_TRUE(window->activeFocusItem());
    EXPECT_EQ(window->activeFocusItem()->objectName(), QStringLiteral("saveKeyButton"));
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(ViewHarness::waitUntil([&] { return shell.model().keyState() == RelaydenAppModel::KeyState::Ready; }));
    ASSERT_TRUE(settle(shell.model()));
    ASSERT_FALSE(shell.fakes.store->saves.empty());
    EXPECT_EQ(shell.fakes.store->saves.back().relaydenKey, "key_0123456789abcdef");

    window->grabWindow();
    std::vector<std::pair<QAccessible::Role, QString>> nodes;
    collectAccessible(QAccessible::queryAccessibleInterface(window), nodes);
    QStringList buttons, texts;
    for (const auto& [role, name] : nodes) {
        if (role == QAccessible::Button) buttons << name;
        if (role == QAccessible::StaticText) texts << name;
    }
    EXPECT_FALSE(buttons.contains(QString())) << buttons.join(", ").toStdString();
    for (const char* name : {"Install OpenCode", "Install pi", "Copy Chat address", "API key", "Run as a system tray app"}) {
        EXPECT_TRUE(buttons.contains(QString::fromUtf8(name))) << name << " in " << buttons.join(", ").toStdString();
    }
    for (const char* name : {"API key: Ready", "Server On"}) {
        EXPECT_TRUE(texts.contains(QString::fromUtf8(name))) << name << " in " << texts.join(", ").toStdString();
    }
}

namespace {

QAccessibleInterface* accessibleOf(QObject* object) { return QAccessible::queryAccessibleInterface(object); }

// Every node under the window with its parent, as a client walks the tree.
void collectNodes(QAccessibleInterface* node, std::vector<QAccessibleInterface*>& out, int depth = 0) {
    if (!node || depth > 60) return;
    out.push_back(node);
    for (int i = 0; i < node->childCount(); ++i) collectNodes(node->child(i), out, depth + 1);
}

QStringList namesOf(QQuickWindow* window, QAccessible::Role role) {
    std::vector<QAccessibleInterface*> nodes;
    collectNodes(accessibleOf(window), nodes);
    QStringList names;
    for (auto* node : nodes)
        if (node->role() == role) names << node->text(QAccessible::Name);
    return names;
}

QQuickWindow* shownWindow(Shell& shell) {
    shell.controller->revealMainWindow();
    QQuickWindow* window = shell.controller->mainWindow();
    if (!window) return nullptr;
    window->requestActivate();
    if (!QTest::qWaitForWindowActive(static_cast<QWindow*>(window))) return nullptr;
    window->grabWindow();
    return window;
}

// The keyboard's control as a screen reader names it.
QString focusedName(QQuickWindow* window) {
    QQuickItem* item = window->activeFocusItem();
    QAccessibleInterface* node = item ? accessibleOf(item) : nullptr;
    return node ? node->text(QAccessible::Name) : QString();
}

bool focusRingShown(QQuickItem* control) {
    for (auto* child : control->childItems())
        if (QByteArray(child->metaObject()->className()).startsWith("FocusRing") && child->isVisible()) return true;
    return false;
}

}  // namespace

// A screen reader meets the key field as a masked password field named for the key, in
// the panel and in the dialog; no client reads the typed key; Save Key reports itself
// disabled until the key is long enough.
TEST(WindowQml, AssistiveTechnologyNeverReadsTheTypedKey) {
    Shell shell(KeySetup::none);
    QQuickWindow* window = shownWindow(shell);
    ASSERT_TRUE(window);
    ASSERT_TRUE(ViewHarness::waitUntil([&] {
        return window->activeFocusItem() && window->activeFocusItem()->objectName() == QStringLiteral("keyField");
    }));
    QQuickItem* save = window->findChild<QQuickItem*>(QStringLiteral("saveKeyButton"));
    ASSERT_TRUE(save);
    EXPECT_TRUE(accessibleOf(save)->state().disabled);
    const std::string key = "key_0123456789abcdef";
    for (char c : key) QTest::keyClick(window, c);
    EXPECT_FALSE(accessibleOf(save)->state().disabled);

    auto checkField = [&](QQuickItem* field) {
        QAccessibleInterface* node = accessibleOf(field);
        ASSERT_TRUE(node);
        EXPECT_EQ(node->role(), QAccessible::EditableText);
        EXPECT_TRUE(node->state().passwordEdit);
        EXPECT_EQ(node->text(QAccessible::Name), QStringLiteral("Cursor API key"));
        QAccessibleTextInterface* text = node->textInterface();
        ASSERT_TRUE(text);
        const QString shown = text->text(0, text->characterCount()) + node->text(QAccessible::Value);
        EXPECT_FALSE(shown.contains(QStringLiteral("0123"))) << shown.toStdString();
        // The field is where a client walking the tree finds it.
        QAccessibleInterface* parent = node->parent();
        ASSERT_TRUE(parent);
        EXPECT_GE(parent->indexOfChild(node), 0);
    };
    checkField(window->findChild<QQuickItem*>(QStringLiteral("keyField")));

    auto* content = window->findChild<QQuickItem*>(QStringLiteral("contentView"));
    content->setProperty("showingAPIKeyDialog", true);
    ASSERT_TRUE(ViewHarness::waitUntil([&] { return window->findChildren<QQuickItem*>(QStringLiteral("keyField")).size() == 2; }));
    for (QQuickItem* field : window->findChildren<QQuickItem*>(QStringLiteral("keyField"))) {
        field->setProperty("text", QString::fromStdString(key));
        checkField(field);
    }
}

namespace {

// The text each accessibility event carries, as the platform's bridge would pass it on.
QStringList heardTexts;

void hear(QAccessibleEvent* event) {
    switch (event->type()) {
        case QAccessible::TextInserted: heardTexts << static_cast<QAccessibleTextInsertEvent*>(event)->textInserted(); break;
        case QAccessible::TextRemoved: heardTexts << static_cast<QAccessibleTextRemoveEvent*>(event)->textRemoved(); break;
        case QAccessible::TextUpdated: {
            auto* update = static_cast<QAccessibleTextUpdateEvent*>(event);
            heardTexts << update->textRemoved() << update->textInserted();
            break;
        }
        case QAccessible::ValueChanged:
            heardTexts << static_cast<QAccessibleValueChangeEvent*>(event)->value().toString();
            break;
        default: break;
    }
}

}  // namespace

// A client on the accessibility bus hears the key field change as the key is typed, assigned
// and cleared, and never the key: Qt Quick puts an assigned text in clear into its events.
// Qt sends events only with a bridge active (views.accessibility_bus runs this test so).
TEST(WindowQml, AccessibilityEventsNeverTellTheKey) {
    if (QGuiApplication::platformName() == QStringLiteral("offscreen")) GTEST_SKIP() << "no accessibility bridge offscreen";
    Shell shell(KeySetup::none);
    QQuickWindow* window = shownWindow(shell);
    ASSERT_TRUE(window);
    ASSERT_TRUE(ViewHarness::waitUntil([] { return QAccessible::isActive(); }));
    ASSERT_TRUE(ViewHarness::waitUntil([&] {
        return window->activeFocusItem() && window->activeFocusItem()->objectName() == QStringLiteral("keyField");
    }));
    QQuickItem* field = window->activeFocusItem();
    // The recorder takes the bridge's place behind the filter, then the bridge has it back.
    heardTexts.clear();
    QAccessible::installUpdateHandler(&hear);
    AccessibleSecretFilter::install();
    struct Restore {
        ~Restore() {
            QAccessible::installUpdateHandler(nullptr);
            AccessibleSecretFilter::install();
        }
    } restore;

    const QString key = QStringLiteral("key_0123456789abcdef");
    for (QChar c : key) QTest::keyClick(window, c.toLatin1());
    QTest::keyClick(window, Qt::Key_Backspace);
    field->setProperty("text", key);
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window, Qt::Key_Delete);
    field->setProperty("text", key);
    QMetaObject::invokeMethod(field, "clear");

    EXPECT_TRUE(heardTexts.contains(QString(key.size(), QChar(0x25CF)))) << heardTexts.join(" | ").toStdString();
    for (const QString& text : heardTexts) EXPECT_FALSE(text.contains(QStringLiteral("0123"))) << text.toStdString();
}

// What the window tells a sighted user, a screen reader reads too: the status line, the
// addresses, each agent and its state, the usage figures, the panels' titles, the banner.
TEST(WindowQml, AssistiveTechnologyReadsWhatTheWindowShows) {
    Shell shell(KeySetup::inlineKey);
    shell.model().showNotice("The settings file could not be read.");
    QQuickWindow* window = shownWindow(shell);
    ASSERT_TRUE(window);
    window->resize(893, 1400);  // everything in sight
    window->grabWindow();
    const QStringList texts = namesOf(window, QAccessible::StaticText);
    const QString chat = shell.model().chatCompletionsURL();
    for (const QString& expected :
         {shell.model().statusText(), QStringLiteral("Chat address: ") + chat, QStringLiteral("Local API"),
          QStringLiteral("Available Models"), QStringLiteral("Agent Setup"), QStringLiteral("OpenCode"),
          QStringLiteral("OpenCode: Ready to install"), QStringLiteral("In: 0"), QStringLiteral("Cost: $0"),
          QStringLiteral("Relayden needs attention"), QStringLiteral("The settings file could not be read.")}) {
        EXPECT_TRUE(texts.contains(expected)) << expected.toStdString() << " in " << texts.join(" | ").toStdString();
    }
    EXPECT_TRUE(namesOf(window, QAccessible::Button).contains(QStringLiteral("Dismiss")));
}

// The keyboard walk: a focus ring on the tray switch and the key button, Tab to the
// last agent scrolls it into sight, an install hands the focus on to the next agent,
// and the banner's Dismiss is in the Tab chain.
TEST(WindowQml, TheKeyboardReachesEveryControlAndKeepsItInSight) {
    Shell shell(KeySetup::inlineKey);
    QQuickWindow* window = shownWindow(shell);
    ASSERT_TRUE(window);
    window->resize(893, 560);
    window->grabWindow();
    auto focusName = [&] { return focusedName(window); };
    QStringList walked;
    for (int i = 0; i < 40 && focusName() != QStringLiteral("Install pi"); ++i) {
        QTest::keyClick(window, Qt::Key_Tab);
        walked << focusName();
        QQuickItem* item = window->activeFocusItem();
        if (walked.back() == QStringLiteral("Run as a system tray app") || walked.back() == QStringLiteral("API key")) {
            EXPECT_TRUE(focusRingShown(item)) << walked.back().toStdString();
        }
    }
    ASSERT_EQ(focusName(), QStringLiteral("Install pi")) << walked.join(", ").toStdString();
    for (const char* name : {"Run as a system tray app", "API key", "Copy Chat address"})
        EXPECT_TRUE(walked.contains(QString::fromUtf8(name))) << name;
    window->grabWindow();
    auto* scroll = window->findChild<QQuickItem*>(QStringLiteral("contentScroll"));
    QQuickItem* last = window->activeFocusItem();
    const QPointF top = last->mapToItem(scroll, QPointF(0, 0));
    EXPECT_GE(top.y(), 0);
    EXPECT_LE(top.y() + last->height(), scroll->height());

    // Installed from the keyboard, the agent's pill turns disabled; the focus goes to the next.
    for (int i = 0; i < 40 && focusName() != QStringLiteral("Install OpenCode"); ++i) QTest::keyClick(window, Qt::Key_Tab);
    ASSERT_EQ(focusName(), QStringLiteral("Install OpenCode"));
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(ViewHarness::waitUntil([&] { return focusName() == QStringLiteral("Install Codex"); }))
        << focusName().toStdString();

    // The banner's Dismiss, reached with Tab and pressed with Space, gives the keyboard
    // back to the control that had it when the banner came.
    shell.model().showNotice("Something to read.");
    window->grabWindow();
    for (int i = 0; i < 40 && focusName() != QStringLiteral("Dismiss"); ++i) QTest::keyClick(window, Qt::Key_Tab);
    ASSERT_EQ(focusName(), QStringLiteral("Dismiss"));
    QTest::keyClick(window, Qt::Key_Space);
    EXPECT_FALSE(shell.model().hasLastError());
    EXPECT_EQ(focusName(), QStringLiteral("Install Codex"));
}

// A burst of requests redraws the usage figures a few times a second at most, not once
// a request, and they come to the totals once the burst is over.
TEST(WindowQml, UsageFiguresAreDrawnAFewTimesASecondHoweverFastRequestsCome) {
    Shell shell(KeySetup::inlineKey);
    QQuickWindow* window = shownWindow(shell);
    ASSERT_TRUE(window);
    auto* metric = window->findChild<QQuickItem*>(QStringLiteral("metricIn"));
    ASSERT_TRUE(metric);
    auto* figure = metric->findChild<QQuickItem*>(QStringLiteral("metricValue"));
    ASSERT_TRUE(figure);
    // The figure as drawn after each request, repeats left out.
    QStringList shown{figure->property("text").toString()};
    const int requests = 200;
    QElapsedTimer burst;
    burst.start();
    for (int i = 0; i < requests; ++i) {
        shell.model().recordRequest(LocalAPIRequestEvent{"POST", "/v1/chat/completions", 200, 5, false,
                                                         LocalAPIUsage{1000, 10, 0, 0.001}, {}});
        QCoreApplication::processEvents();
        const QString now = figure->property("text").toString();
        if (shown.back() != now) shown << now;
    }
    const qint64 elapsed = burst.elapsed();
    EXPECT_LE(shown.size() - 1, elapsed / ViewSupport::usageRefreshMs() + 1) << shown.join(", ").toStdString();
    EXPECT_TRUE(ViewHarness::waitUntil([&] { return figure->property("text").toString() == QStringLiteral("200.0k"); }))
        << figure->property("text").toString().toStdString();
}

// A file name in an error reads as the system reads it, not as UTF-8: "jürgen" under a
// Latin-1 locale, in the banner and to a screen reader.
TEST(WindowQml, AFileNameInAnErrorReadsAsTheSystemReadsIt) {
    struct RestoreCType {
        std::string before = std::setlocale(LC_CTYPE, nullptr);
        ~RestoreCType() { std::setlocale(LC_CTYPE, before.c_str()); }
    } restore;
    ASSERT_TRUE(std::setlocale(LC_CTYPE, "de_DE.ISO-8859-1")) << "the view tests' own locales (LOCPATH)";
    Shell shell(KeySetup::inlineKey);
    // The name's bytes as a Latin-1 system keeps them: "j", 0xFC for the u with umlaut, "rgen".
    const std::string file = "/home/j\xfcrgen/.config/opencode/opencode.json";
    shell.fakes.provisioner->failInstall = [&](AgentIntegrationID) {
        throw std::system_error(EACCES, std::generic_category(), "Could not write " + file);
    };
    QQuickWindow* window = shownWindow(shell);
    ASSERT_TRUE(window);
    shell.model().install(AgentIntegrationID::opencode);
    window->grabWindow();
    auto* message = window->findChild<QQuickItem*>(QStringLiteral("bannerMessage"));
    ASSERT_TRUE(message);
    const QString expected = QStringLiteral("/home/j\u00fcrgen/.config/opencode/opencode.json");
    EXPECT_TRUE(message->property("text").toString().contains(expected)) << message->property("text").toString().toStdString();
    EXPECT_TRUE(accessibleOf(message)->text(QAccessible::Name).contains(expected));
}

namespace {

QAccessibleInterface* nodeNamed(QQuickWindow* window, QAccessible::Role role, const QString& name) {
    std::vector<QAccessibleInterface*> nodes;
    collectNodes(accessibleOf(window), nodes);
    for (auto* node : nodes)
        if (node->role() == role && node->text(QAccessible::Name) == name) return node;
    return nullptr;
}

// The nodes that say they have the keyboard, the window and a dialog around it aside.
QStringList focusedNodes(QQuickWindow* window) {
    std::vector<QAccessibleInterface*> nodes;
    collectNodes(accessibleOf(window), nodes);
    QStringList names;
    for (auto* node : nodes) {
        if (node->state().focused && node->role() != QAccessible::Window && node->role() != QAccessible::Dialog)
            names << node->text(QAccessible::Name);
    }
    return names;
}

int scrollBarsOnScreen(QQuickWindow* window) {
    std::vector<QAccessibleInterface*> nodes;
    collectNodes(accessibleOf(window), nodes);
    int shown = 0;
    for (auto* node : nodes)
        if (node->role() == QAccessible::ScrollBar && !node->state().invisible && !node->state().offscreen) ++shown;
    return shown;
}

}  // namespace

// What a screen reader is told holds: a text takes no focus; only the control with the
// keyboard says it has it, not the scrolled view around it; a row scrolled out of sight
// and a scroll bar not drawn are not on screen; the key dialog is one dialog named for
// the key, under it the window's buttons are disabled, and closing it gives the keyboard
// back to its opener. Qt's controls join the tree only with a bridge active
// (views.accessibility_bus runs this test so).
TEST(WindowQml, AScreenReaderIsToldOnlyWhatHolds) {
    if (QGuiApplication::platformName() == QStringLiteral("offscreen")) GTEST_SKIP() << "no accessibility bridge offscreen";
    Shell shell(KeySetup::inlineKey);
    QQuickWindow* window = shownWindow(shell);
    ASSERT_TRUE(window);
    // A bar on screen exactly while some of the content is out of sight (the X server
    // resizes the window in its own time).
    for (auto [height, bars] : {std::pair{1400, 0}, std::pair{560, 1}}) {
        window->resize(893, height);
        EXPECT_TRUE(ViewHarness::waitUntil([&, bars = bars] {
            window->grabWindow();
            return window->height() == height && scrollBarsOnScreen(window) == bars;
        })) << height;
    }

    std::vector<QAccessibleInterface*> nodes;
    collectNodes(accessibleOf(window), nodes);
    for (auto* node : nodes) {
        if (node->role() == QAccessible::StaticText) {
            EXPECT_FALSE(node->state().focusable) << node->text(QAccessible::Name).toStdString();
        }
    }
    QAccessibleInterface* lastPill = nodeNamed(window, QAccessible::Button, QStringLiteral("Install pi"));
    ASSERT_TRUE(lastPill);
    EXPECT_TRUE(lastPill->state().offscreen);
    for (int i = 0; i < 40 && focusedName(window) != QStringLiteral("Install pi"); ++i) QTest::keyClick(window, Qt::Key_Tab);
    ASSERT_EQ(focusedName(window), QStringLiteral("Install pi"));
    window->grabWindow();
    EXPECT_FALSE(lastPill->state().offscreen);
    EXPECT_EQ(focusedNodes(window), QStringList{QStringLiteral("Install pi")});

    for (int i = 0; i < 40 && focusedName(window) != QStringLiteral("API key"); ++i) QTest::keyClick(window, Qt::Key_Tab);
    ASSERT_EQ(focusedName(window), QStringLiteral("API key"));
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(ViewHarness::waitUntil([&] { return focusedName(window) == QStringLiteral("Cursor API key"); }));
    window->grabWindow();
    EXPECT_EQ(namesOf(window, QAccessible::Dialog), QStringList{QStringLiteral("API Key")});
    for (const char* name : {"Install pi", "Copy Chat address", "API key", "Run as a system tray app"}) {
        QAccessibleInterface* button = nodeNamed(window, QAccessible::Button, QString::fromUtf8(name));
        ASSERT_TRUE(button) << name;
        EXPECT_TRUE(button->state().disabled) << name;
    }
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(ViewHarness::waitUntil([&] { return focusedName(window) == QStringLiteral("API key"); }))
        << focusedName(window).toStdString();
    EXPECT_FALSE(lastPill->state().disabled);
}

// The menus from the keyboard alone: F10 opens the first with About Relayden under the
// keyboard, Return shows the About box, and closing it gives the window the keyboard back;
// Alt and a title's underlined letter opens that menu. Under a bridge, as above.
TEST(WindowQml, TheMenusOpenFromTheKeyboard) {
    if (QGuiApplication::platformName() == QStringLiteral("offscreen")) GTEST_SKIP() << "no accessibility bridge offscreen";
    Shell shell(KeySetup::none);
    QQuickWindow* window = shownWindow(shell);
    ASSERT_TRUE(window);
    ASSERT_TRUE(ViewHarness::waitUntil([&] { return focusedName(window) == QStringLiteral("Cursor API key"); }));
    for (const char* title : {"Relayden", "File", "Edit", "Window"})
        EXPECT_TRUE(nodeNamed(window, QAccessible::MenuBar, QString::fromUtf8(title))) << title;

    QTest::keyClick(window, Qt::Key_F10);
    ASSERT_TRUE(ViewHarness::waitUntil([&] { return focusedName(window) == QStringLiteral("About Relayden"); }))
        << focusedName(window).toStdString();
    QTest::keyClick(window, Qt::Key_Return);
    QWidget* about = nullptr;
    ASSERT_TRUE(ViewHarness::waitUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && widget->windowTitle() == QStringLiteral("About Relayden")) about = widget;
        return about != nullptr;
    }));
    QTest::keyClick(about, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitForWindowActive(static_cast<QWindow*>(window)));
    EXPECT_TRUE(ViewHarness::waitUntil([&] { return focusedName(window) == QStringLiteral("Cursor API key"); }));

    QTest::keyClick(window, Qt::Key_W, Qt::AltModifier);
    ASSERT_TRUE(ViewHarness::waitUntil([&] {
        QAccessibleInterface* minimize = nodeNamed(window, QAccessible::MenuItem, QStringLiteral("Minimize"));
        return minimize && !minimize->state().invisible;
    }));
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(ViewHarness::waitUntil([&] { return focusedName(window) == QStringLiteral("Cursor API key"); }));
}

