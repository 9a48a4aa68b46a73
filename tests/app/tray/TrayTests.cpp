// The tray: its menu rows, the mode switch against a recording tray and window,
// the mark's rendering, and a menu updated while it is open.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

#include "AppModelFakes.h"
#include "ViewHarness.h"
#include "app/model/AppTexts.h"
#include "app/qml/AccessibleApplication.h"
#include "app/tray/RelaydenMark.h"
#include "app/tray/StatusItemController.h"

using namespace relayden;
using namespace relayden::testing;
using Kind = StatusMenuRow::Kind;

namespace {

class FakeTray : public TrayHost {
public:
    bool available = true;
    int installs = 0;
    int removes = 0;
    bool shown = false;
    QMenu* menu = nullptr;
    QIcon icon;
    QString toolTip;

    bool isAvailable() const override { return available; }
    void install(const QIcon& i, QMenu* m, const QString& tip) override {
        ++installs;
        shown = true;
        icon = i;
        menu = m;
        toolTip = tip;
    }
    void remove() override {
        ++removes;
        shown = false;
    }
};

class FakeWindow : public WindowHost {
public:
    bool visible = true;
    int reveals = 0;
    int hides = 0;
    QStringList notices;

    void hideWindow() override {
        ++hides;
        visible = false;
    }
    void revealWindow() override {
        ++reveals;
        visible = true;
    }
    void showNotice(const QString& text) override { notices.append(text); }
    void clearNotice(const QString& text) override { notices.removeAll(text); }
};

struct Tray {
    explicit Tray(KeySetup key = KeySetup::inlineKey, int busyPorts = 0, TrayWait wait = {})
        : model(key, {}, busyPorts), controller(*model, tray, window, [this] { ++quits; }, wait) {}
    ModelFixture model;
    FakeTray tray;
    FakeWindow window;
    int quits = 0;
    StatusItemController controller;
};

QString base(std::uint16_t port) { return QStringLiteral("http://127.0.0.1:%1/v1").arg(port); }

QStringList titles(const std::vector<StatusMenuRow>& rows) {
    QStringList list;
    for (const auto& row : rows) list.append(row.title);
    return list;
}

std::vector<bool> enabledFlags(const std::vector<StatusMenuRow>& rows) {
    std::vector<bool> flags;
    for (const auto& row : rows) flags.push_back(row.enabled);
    return flags;
}

}  // namespace

TEST(StatusMenu, RowsFollowTheState) {
    struct Case {
        StatusMenuState state;
        const char* toggleTitle;
        bool toggleEnabled;
    };
    const QString base = "http://127.0.0.1:8787/v1";
    const Case cases[] = {
        {{"Enter a Cursor API key to start the local API", base, false, false}, "Start Server", false},
        {{"Ready to start local API", base, false, true}, "Start Server", true},
        {{"Listening on " + base, base, true, true}, "Stop Server", true},
        // A running server can always be stopped, key or not.
        {{"Listening on " + base, base, true, false}, "Stop Server", true},
        // The key typed last time not stored, and not acted on: that, in place of the status line.
        {{"Listening on " + base + "; unlock the saved key for one-click agents", base, true, true, true}, "Stop Server",
         true},
    };
    for (const Case& c : cases) {
        auto rows = statusMenuRows(c.state);
        ASSERT_EQ(rows.size(), 7u);
        std::vector<Kind> kinds;
        for (const auto& row : rows) kinds.push_back(row.kind);
        EXPECT_EQ(kinds, (std::vector<Kind>{Kind::status, Kind::address, Kind::separator, Kind::showFullApp,
                                            Kind::toggleServer, Kind::separator, Kind::quit}));
        const QString status = c.state.keyOfLastRunNotStored ? QString::fromUtf8(AppTexts::keyOfLastRunNotStoredInTray)
                                                             : c.state.statusText;
        EXPECT_EQ(titles(rows), (QStringList{status, base, "", "Show Full App", c.toggleTitle, "", "Quit Relayden"}));
        EXPECT_EQ(enabledFlags(rows), (std::vector<bool>{false, true, false, true, c.toggleEnabled, false, true}))
            << c.state.statusText.toStdString();
    }
}

TEST(StatusMenu, FirstRowIsTheStatusLineAfterStartStopAndPortMove) {
    Tray t(KeySetup::keyringLocked, 1);  // the stored port is busy
    t.controller.applyMenuBarMode(true, true);
    auto firstRow = [&] { return t.controller.menu().actions().at(0)->text(); };
    auto toggle = [&] { return t.controller.menu().actions().at(4); };
    EXPECT_EQ(firstRow(), t.model->statusText());

    // The launch in tray mode: the key read without a prompt, the server on the next port.
    ASSERT_TRUE(launch(*t.model));
    EXPECT_TRUE(t.model->isRunning());
    std::uint16_t moved = t.model.ports.first() + 1;
    EXPECT_EQ(firstRow().toStdString(),
              AppTexts::portMoved(t.model.ports.first(), base(moved).toStdString()));
    EXPECT_EQ(t.controller.menu().actions().at(1)->text(), base(moved));
    EXPECT_EQ(toggle()->text(), "Stop Server");

    toggle()->trigger();
    EXPECT_FALSE(t.model->isRunning());
    EXPECT_EQ(firstRow(), t.model->statusText());
    EXPECT_EQ(toggle()->text(), "Start Server");

    toggle()->trigger();
    EXPECT_TRUE(t.model->isRunning());
    EXPECT_EQ(firstRow(), t.model->statusText());
    EXPECT_EQ(toggle()->text(), "Stop Server");
    EXPECT_FALSE(t.model->storeCallsPending());
    EXPECT_EQ(t.model.fakes.store->resolutions, std::vector<bool>{false});  // the launch's; never a prompt
}

// In tray mode no window shows it: the status row says the key typed last time was not
// stored from when the keyring shows it holds an older key until the user acts on it.
TEST(StatusMenu, TheStatusRowSaysTheKeyTypedLastTimeWasNotStoredUntilTheUserActs) {
    PortRun ports(1, 0);
    FakeServices fakes;
    ModelFixture::store(fakes, KeySetup::keyringOnly, ports.first());
    fakes.store->keySaveMark = true;  // the last run's key save was not seen stored
    RelaydenAppModel model(fakes.services());
    FakeTray tray;
    FakeWindow window;
    StatusItemController controller(model, tray, window, [] {});
    controller.applyMenuBarMode(true, true);
    auto firstRow = [&] { return controller.menu().actions().at(0)->text(); };
    EXPECT_EQ(firstRow(), model.statusText());
    ASSERT_TRUE(launch(model));
    EXPECT_EQ(model.keyState(), RelaydenAppModel::KeyState::KeyLocked);
    EXPECT_EQ(firstRow(), QString::fromUtf8(AppTexts::keyOfLastRunNotStoredInTray));
    // The tray's start and stop are no answer to it.
    controller.toggleServerFromStatusItem();
    controller.toggleServerFromStatusItem();
    EXPECT_EQ(firstRow(), QString::fromUtf8(AppTexts::keyOfLastRunNotStoredInTray));
    // Unlock Key in the window.
    model.startServer(true, true);
    ASSERT_TRUE(settle(model));
    EXPECT_EQ(model.keyState(), RelaydenAppModel::KeyState::Ready);
    EXPECT_EQ(firstRow(), model.statusText());
    EXPECT_FALSE(fakes.store->read([](FakeStore& store) { return store.keySaveMark; }));
}

TEST(StatusMenu, StartWithoutAKeyOnlyRebuildsTheMenu) {
    Tray t(KeySetup::none);
    t.controller.applyMenuBarMode(true, true);
    QAction* toggle = t.controller.menu().actions().at(4);
    EXPECT_FALSE(toggle->isEnabled());
    t.controller.toggleServerFromStatusItem();
    EXPECT_FALSE(t.model->isRunning());
    EXPECT_EQ(t.controller.menu().actions().at(0)->text().toStdString(), AppTexts::enterKeyToStart);
}

TEST(StatusMenu, AddressItemCopiesTheBaseURLAndQuitQuits) {
    Tray t;
    t.controller.applyMenuBarMode(true, true);
    QGuiApplication::clipboard()->setText("before");
    t.controller.menu().actions().at(1)->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), base(t.model->port()));
    t.controller.menu().actions().at(6)->trigger();
    EXPECT_EQ(t.quits, 1);
}

TEST(StatusMenu, UpdatesInPlaceWhileTheMenuIsOpen) {
    Tray t;
    t.controller.applyMenuBarMode(true, true);
    QMenu* menu = t.controller.menu().menu();
    const QList<QAction*> before = menu->actions();
    menu->popup(QPoint(10, 10));
    ASSERT_TRUE(ViewHarness::waitUntil([&] { return menu->isVisible(); }));
    for (int i = 0; i < 10; ++i) {
        t.model->startServer(false, false);
        t.model->stopServer();
        QCoreApplication::processEvents();
    }
    t.model->startServer(false, false);
    EXPECT_TRUE(menu->isVisible());
    EXPECT_EQ(menu->actions(), before);
    EXPECT_EQ(menu->actions().at(0)->text().toStdString(),
              AppTexts::listeningOn(base(t.model->port()).toStdString()));
    EXPECT_EQ(menu->actions().at(4)->text(), "Stop Server");
    menu->hide();
}

namespace {

// The application's open popup menu named so, as a screen reader walking from the root finds it.
QAccessibleInterface* openMenuNamed(const QString& name) {
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(qApp);
    for (int i = 0; root && i < root->childCount(); ++i) {
        QAccessibleInterface* child = root->child(i);
        if (child && child->role() == QAccessible::PopupMenu && child->text(QAccessible::Name) == name) return child;
    }
    return nullptr;
}

}  // namespace

// Qt's own root leaves popup windows out: the open tray menu is in the tree with its rows.
TEST(StatusMenu, TheOpenMenuIsInTheAccessibilityTree) {
    AccessibleApplication::install();
    Tray t;
    t.controller.applyMenuBarMode(true, true);
    QMenu* menu = t.controller.menu().menu();
    EXPECT_EQ(openMenuNamed(QStringLiteral("Relayden")), nullptr);
    menu->popup(QPoint(10, 10));
    ASSERT_TRUE(ViewHarness::waitUntil([&] { return menu->isVisible(); }));
    QAccessibleInterface* open = openMenuNamed(QStringLiteral("Relayden"));
    ASSERT_TRUE(open);
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(qApp);
    EXPECT_GE(root->indexOfChild(open), 0);
    EXPECT_EQ(open->parent()->object(), qApp);
    QStringList rows;
    for (int i = 0; i < open->childCount(); ++i) rows << open->child(i)->text(QAccessible::Name);
    EXPECT_TRUE(rows.contains(QStringLiteral("Show Full App"))) << rows.join(", ").toStdString();
    EXPECT_TRUE(rows.contains(QStringLiteral("Quit Relayden"))) << rows.join(", ").toStdString();
    menu->hide();
    EXPECT_EQ(openMenuNamed(QStringLiteral("Relayden")), nullptr);
}

TEST(MenuBarMode, TransitionsAgainstAFakeTray) {
    struct Case {
        std::vector<bool> applied;
        bool trayAvailable;
        int installs, removes;
        bool iconShown, windowVisible;
        int notices;
    };
    const Case cases[] = {
        {{true}, true, 1, 0, true, false, 0},
        {{true, true}, true, 1, 0, true, false, 0},  // the same mode twice: one icon
        {{true, false}, true, 1, 1, false, true, 0},
        {{true, false, true}, true, 2, 1, true, false, 0},
        {{false}, true, 0, 0, false, true, 0},
        {{false, false}, true, 0, 0, false, true, 0},
        {{true}, false, 0, 0, false, true, 1},  // no tray: the window stays and says why
        {{true, false}, false, 0, 0, false, true, 0},  // the mode off takes the notice down
    };
    for (const Case& c : cases) {
        Tray t;
        t.tray.available = c.trayAvailable;
        for (bool mode : c.applied) t.controller.applyMenuBarMode(mode, true);
        std::string label = std::to_string(c.applied.size()) + " steps, tray " + (c.trayAvailable ? "yes" : "no");
        EXPECT_EQ(t.tray.installs, c.installs) << label;
        EXPECT_EQ(t.tray.removes, c.removes) << label;
        EXPECT_EQ(t.tray.shown, c.iconShown) << label;
        EXPECT_EQ(t.controller.hasStatusItem(), c.iconShown) << label;
        EXPECT_EQ(t.window.visible, c.windowVisible) << label;
        EXPECT_EQ(t.window.notices.size(), c.notices) << label;
    }
}

TEST(MenuBarMode, FollowsTheModelsSettingAndShowFullAppTurnsItOff) {
    Tray t;
    t.model->setMenuBarOnly(true);  // the window's toggle
    EXPECT_TRUE(t.controller.hasStatusItem());
    EXPECT_FALSE(t.window.visible);
    EXPECT_EQ(t.tray.toolTip, "Relayden");
    EXPECT_FALSE(t.tray.icon.isNull());
    t.model->setMenuBarOnly(true);  // repeated value: nothing new
    EXPECT_EQ(t.tray.installs, 1);

    t.controller.menu().actions().at(3)->trigger();  // "Show Full App"
    ASSERT_TRUE(settle(*t.model));
    ASSERT_EQ(t.model.fakes.store->saves.size(), 2u);
    EXPECT_FALSE(t.model.fakes.store->saves[1].menuBarOnly);
    EXPECT_FALSE(t.model->menuBarOnly());
    EXPECT_FALSE(t.controller.hasStatusItem());
    EXPECT_TRUE(t.window.visible);
    EXPECT_EQ(t.tray.removes, 1);
}

// Tray mode at launch with the tray host late or missing: the window shows meanwhile,
// saying it looks for the tray; a tray that comes takes the application, even after
// the window was closed; none coming leaves the window with the final notice, or ends
// the application whose window was closed.
TEST(MenuBarMode, TheLaunchWaitsForATrayHostThatComesLate) {
    struct Case {
        const char* name;
        bool trayComes;
        bool closeWindow;
        bool modeOffMeanwhile;
        bool iconShown, windowVisible;
        int quits;
        QStringList notices;
    };
    const QString final = StatusItemController::trayUnavailableNotice();
    const Case cases[] = {
        {"the tray comes", true, false, false, true, false, 0, {}},
        {"the tray comes after the window closed", true, true, false, true, false, 0, {}},
        {"no tray comes", false, false, false, false, true, 0, {final}},
        {"no tray comes and the window was closed", false, true, false, false, false, 1, {}},
        {"tray mode switched off meanwhile", true, false, true, false, true, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A tray that comes is seen at the next look; one that does not is given up on at once.
        const auto grace = c.trayComes ? std::chrono::minutes(10) : std::chrono::milliseconds(1);
        Tray t(KeySetup::inlineKey, 0, TrayWait{std::chrono::duration_cast<std::chrono::milliseconds>(grace),
                                                std::chrono::milliseconds(1)});
        // Tray mode as a run before stored it, and a launch with no window yet.
        t.tray.available = false;
        t.model->setMenuBarOnly(true);
        t.window = FakeWindow{};
        t.window.visible = false;
        t.controller.applyLaunchMode();
        EXPECT_TRUE(t.window.visible);
        EXPECT_EQ(t.window.notices, QStringList{StatusItemController::trayWaitNotice()});
        if (c.closeWindow) {
            t.window.visible = false;
            t.controller.windowClosed();
            EXPECT_EQ(t.quits, 0);
        }
        if (c.modeOffMeanwhile) t.model->setMenuBarOnly(false);
        t.tray.available = c.trayComes;
        ASSERT_TRUE(spinUntil([&] { return !t.controller.waitingForTray(); }));
        EXPECT_EQ(t.controller.hasStatusItem(), c.iconShown);
        EXPECT_EQ(t.window.visible, c.windowVisible);
        EXPECT_EQ(t.quits, c.quits);
        EXPECT_EQ(t.window.notices, c.notices);
        // Closing the window now: the tray icon keeps the application.
        t.controller.windowClosed();
        EXPECT_EQ(t.quits, c.quits + (c.iconShown ? 0 : 1));
    }
}

namespace {

// An L in the top-left quarter: a flipped or mirrored drawing moves it.
QPainterPath asymmetricPath() {
    QPainterPath path;
    path.moveTo(0, 0);
    path.lineTo(75, 0);
    path.lineTo(75, 20);
    path.lineTo(20, 20);
    path.lineTo(20, 75);
    path.lineTo(0, 75);
    path.closeSubpath();
    return path;
}

int alphaAt(const QImage& image, double fx, double fy) {
    return qAlpha(image.pixel(int(fx * image.width()), int(fy * image.height())));
}

}  // namespace

TEST(RelaydenMark, RendersUprightInsideTheInset) {
    for (int pixels : {18, 22, 72}) {
        QImage image = renderMark(asymmetricPath(), pixels, MarkStyle{Qt::black, Qt::transparent, 0});
        ASSERT_EQ(image.size(), QSize(pixels, pixels));
        const double inset = 0.09, unit = (1 - 2 * inset) / 150.0;
        // Inside the L's top bar and its stem, both near the top-left corner.
        EXPECT_EQ(alphaAt(image, inset + 40 * unit, inset + 10 * unit), 255) << pixels;
        EXPECT_EQ(alphaAt(image, inset + 10 * unit, inset + 50 * unit), 255) << pixels;
        // Mirror images of those places stay empty.
        EXPECT_EQ(alphaAt(image, 1 - inset - 40 * unit, inset + 10 * unit), 0) << pixels;
        EXPECT_EQ(alphaAt(image, inset + 40 * unit, 1 - inset - 10 * unit), 0) << pixels;
        EXPECT_EQ(alphaAt(image, inset + 60 * unit, inset + 60 * unit), 0) << pixels;
    }
}

TEST(RelaydenMark, KeepsATransparentInsetAndReadsOnDarkAndLightPanels) {
    const QImage mark = renderMark(relaydenMarkPath(), 72, trayMarkStyle());
    int border = int(72 * 0.09) - 2;
    for (int i = 0; i < 72; ++i) {
        for (int d = 0; d < border; ++d) {
            ASSERT_EQ(qAlpha(mark.pixel(i, d)), 0) << i << "," << d;
            ASSERT_EQ(qAlpha(mark.pixel(i, 71 - d)), 0);
            ASSERT_EQ(qAlpha(mark.pixel(d, i)), 0);
            ASSERT_EQ(qAlpha(mark.pixel(71 - d, i)), 0);
        }
    }
    QDir().mkpath(RELAYDEN_VIEW_RENDERS);
    for (QColor panel : {QColor("#1b1b1b"), QColor("#f2f2f2"), QColor("#3c6eb4")}) {
        for (int pixels : {22, 72}) {
            QImage onPanel(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
            onPanel.fill(panel);
            {
                QPainter painter(&onPanel);
                painter.drawImage(0, 0, renderMark(relaydenMarkPath(), pixels, trayMarkStyle()));
            }
            // Enough of the mark stands out from the panel to be seen.
            int contrasting = 0;
            for (int y = 0; y < pixels; ++y)
                for (int x = 0; x < pixels; ++x)
                    if (std::abs(qGray(onPanel.pixel(x, y)) - qGray(panel.rgb())) > 100) ++contrasting;
            EXPECT_GT(contrasting, pixels * pixels / 12) << panel.name().toStdString() << " " << pixels;
            onPanel.scaled(144, 144, Qt::KeepAspectRatio, Qt::FastTransformation)
                .save(QStringLiteral(RELAYDEN_VIEW_RENDERS "/tray-icon-%1-on-%2.png").arg(pixels).arg(panel.name().mid(1)));
        }
    }
}

TEST(RelaydenMark, TheMarkHasThreeClosedSubpathsFilledNonZero) {
    QPainterPath path = relaydenMarkPath();
    EXPECT_EQ(path.fillRule(), Qt::WindingFill);
    int starts = 0;
    for (int i = 0; i < path.elementCount(); ++i)
        if (path.elementAt(i).isMoveTo()) ++starts;
    EXPECT_EQ(starts, 3);
    QRectF bounds = path.boundingRect();
    EXPECT_GE(bounds.left(), 0);
    EXPECT_GE(bounds.top(), 0);
    EXPECT_LE(bounds.right(), 150);
    EXPECT_LE(bounds.bottom(), 150);
    EXPECT_GT(bounds.width(), 100);
    EXPECT_GT(bounds.height(), 70);
}

namespace {

bool onTrayHostDisplay() { return qgetenv("RELAYDEN_TRAY_HOST_TEST") == "1"; }
bool onDisplayWithoutTrayHost() { return qgetenv("RELAYDEN_TRAY_HOST_TEST") == "none"; }

}  // namespace

// Under an X server with a tray host (the tray-host CTest entry runs this
// through with-tray-host.sh); skipped elsewhere.
TEST(SystemTrayHost, TrayOnlyModeShowsAnIconAndNoWindowAndShowFullAppBringsItBack) {
    if (!onTrayHostDisplay()) GTEST_SKIP() << "needs an X server with a tray host";
    SystemTrayHost host;
    ASSERT_TRUE(ViewHarness::waitUntil([&] { return host.isAvailable(); }, 15000)) << "no tray host appeared";
    ModelFixture model(KeySetup::none);
    FakeWindow window;
    StatusItemController controller(*model, host, window, [] {});

    model->setMenuBarOnly(true);
    ASSERT_TRUE(host.icon());
    EXPECT_TRUE(host.icon()->isVisible());
    EXPECT_TRUE(ViewHarness::waitUntil([&] { return !host.icon()->geometry().isEmpty(); }, 15000))
        << "the tray icon never got a place on the panel";
    EXPECT_FALSE(window.visible);

    controller.menu().actions().at(3)->trigger();  // "Show Full App"
    EXPECT_EQ(host.icon(), nullptr);
    EXPECT_TRUE(window.visible);
    EXPECT_FALSE(model->menuBarOnly());
}

TEST(SystemTrayHost, WithoutATrayHostTheWindowStaysAndSaysWhy) {
    if (!onDisplayWithoutTrayHost()) GTEST_SKIP() << "needs an X server without a tray host";
    SystemTrayHost host;
    ASSERT_FALSE(host.isAvailable());
    ModelFixture model(KeySetup::none);
    FakeWindow window;
    StatusItemController controller(*model, host, window, [] {});
    model->setMenuBarOnly(true);
    EXPECT_EQ(host.icon(), nullptr);
    EXPECT_TRUE(window.visible);
    EXPECT_EQ(window.notices, QStringList{StatusItemController::trayUnavailableNotice()});
}
