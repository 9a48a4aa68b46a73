/*
 * Runs the tray side of the application. SystemTrayHost owns the platform tray icon, and
 * StatusItemController keeps the tray menu in step with the model and switches between tray-only
 * and window mode. At launch, tray-only mode with no tray yet starts a wait: the window shows a
 * notice, a poll timer looks for a tray, and a single-shot grace timer ends the wait. Leaving the
 * wait goes through endTrayWait, which stops both timers and clears the notice.
 */
#include "app/tray/StatusItemController.h"

#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QTimer>

#include "app/tray/RelaydenMark.h"
#include "model/RelaydenSettings.h"

namespace relayden {

SystemTrayHost::SystemTrayHost() = default;
SystemTrayHost::~SystemTrayHost() = default;

bool SystemTrayHost::isAvailable() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

void SystemTrayHost::install(const QIcon& icon, QMenu* menu, const QString& toolTip) {
    // A second install while an icon exists does nothing.
    if (icon_) return;
    icon_ = std::make_unique<QSystemTrayIcon>(icon);
    icon_->setContextMenu(menu);
    icon_->setToolTip(toolTip);
    // A plain click opens the menu too, not only a right click: the icon has no other use.
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, icon_.get(), [menu](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger && menu) menu->popup(QCursor::pos());
    });
    icon_->show();
}

void SystemTrayHost::remove() {
    if (!icon_) return;
    icon_->hide();
    // Removal comes from the icon's own menu ("Show Full App"); the platform's
    // tray code may still be on the stack, so the icon goes once it returns.
    icon_->setContextMenu(nullptr);
    // release hands the icon to the event loop for deletion and leaves icon_ null at once, so a
    // later install builds a new icon.
    icon_.release()->deleteLater();
}

StatusItemController::StatusItemController(RelaydenAppModel& model, TrayHost& tray, WindowHost& window,
                                           std::function<void()> quit, TrayWait trayWait, QObject* parent)
    : QObject(parent),
      model_(model),
      tray_(tray),
      window_(window),
      quit_(std::move(quit)),
      menu_(StatusMenuActions{[this] { copyLocalAPIURL(); }, [this] { showFullApp(); },
                              [this] { toggleServerFromStatusItem(); }, [this] { quit_(); }}),
      trayWait_(trayWait),
      trayPoll_(new QTimer(this)),
      trayGiveUp_(new QTimer(this)) {
    trayPoll_->setInterval(trayWait_.poll);
    connect(trayPoll_, &QTimer::timeout, this, &StatusItemController::lookForTray);
    trayGiveUp_->setSingleShot(true);
    trayGiveUp_->setInterval(trayWait_.grace);
    connect(trayGiveUp_, &QTimer::timeout, this, &StatusItemController::trayNeverCame);
    // Every change of what the menu shows rebuilds it with the values after the change.
    for (auto signal : {&RelaydenAppModel::statusTextChanged, &RelaydenAppModel::isRunningChanged,
                        &RelaydenAppModel::settingsChanged, &RelaydenAppModel::canStartServerChanged,
                        &RelaydenAppModel::keyOfLastRunNotStoredChanged}) {
        connect(&model_, signal, this, &StatusItemController::updateStatusMenu);
    }
    connect(&model_, &RelaydenAppModel::settingsChanged, this, &StatusItemController::menuBarOnlyChanged);
    // The mode at construction is remembered, so menuBarOnlyChanged reacts only to a real change
    // of this one setting and not to every settingsChanged.
    lastMenuBarOnly_ = model_.menuBarOnly();
    menu_.update(currentState());
}

StatusItemController::~StatusItemController() {
    // Only an icon this controller installed is removed.
    if (statusItemInstalled_) tray_.remove();
}

StatusMenuState StatusItemController::currentState() const {
    return StatusMenuState{model_.statusText(), model_.baseURL(), model_.isRunning(), model_.canStartServer(),
                           model_.keyOfLastRunNotStored()};
}

QString StatusItemController::trayUnavailableNotice() {
    return QStringLiteral("No system tray was found, so %1 keeps its window open. Tray mode takes effect when the "
                          "desktop has a tray (notification area) at start-up.")
        .arg(QString::fromUtf8(RelaydenBrand::displayName));
}

QString StatusItemController::trayWaitNotice() {
    return QStringLiteral("Looking for the system tray (notification area); %1 moves there when it appears.")
        .arg(QString::fromUtf8(RelaydenBrand::displayName));
}

// The wait is measured by the grace timer alone, which runs from applyLaunchMode until endTrayWait
// or its own timeout.
bool StatusItemController::waitingForTray() const { return trayGiveUp_->isActive(); }

void StatusItemController::applyLaunchMode() {
    // Without the tray-only setting, or with a tray already present, the mode is applied at once.
    // Only tray-only mode with no tray yet starts the wait.
    if (!model_.menuBarOnly() || tray_.isAvailable()) {
        applyMenuBarMode(model_.menuBarOnly(), true);
        return;
    }
    window_.revealWindow();
    window_.showNotice(trayWaitNotice());
    // From here, so the time the window took to build does not count.
    trayPoll_->start();
    trayGiveUp_->start();
}

void StatusItemController::lookForTray() {
    if (!tray_.isAvailable()) return;
    endTrayWait();
    if (model_.menuBarOnly()) applyMenuBarMode(true, false);
}

void StatusItemController::trayNeverCame() {
    // The flag is read before endTrayWait resets it. A window closed during a wait that then fails
    // quits the application, rather than leaving a notice in a window that was closed.
    const bool closed = closedWhileWaiting_;
    endTrayWait();
    if (closed) {
        quit_();
        return;
    }
    window_.showNotice(trayUnavailableNotice());
}

void StatusItemController::endTrayWait() {
    trayPoll_->stop();
    trayGiveUp_->stop();
    closedWhileWaiting_ = false;
    window_.clearNotice(trayWaitNotice());
}

void StatusItemController::windowClosed() {
    // With the tray icon installed, closing the window leaves the application running in the tray.
    if (statusItemInstalled_) return;
    if (waitingForTray()) {
        // During the wait the quit is put off: trayNeverCame quits, while a tray that appears in
        // time takes over instead and clears the flag.
        closedWhileWaiting_ = true;
        return;
    }
    quit_();
}

void StatusItemController::applyMenuBarMode(bool menuBarOnly, bool revealIfRegular) {
    if (menuBarOnly) {
        if (!tray_.isAvailable()) {
            // Without a tray the user would be left with neither window nor icon.
            window_.revealWindow();
            // During the wait the wait notice is already shown, so the no-tray notice is added
            // only outside it.
            if (!waitingForTray()) window_.showNotice(trayUnavailableNotice());
            return;
        }
        if (waitingForTray()) endTrayWait();
        if (!statusItemInstalled_) {
            tray_.install(trayIcon(), menu_.menu(), QString::fromUtf8(RelaydenBrand::displayName));
            statusItemInstalled_ = true;
        }
        updateStatusMenu();
        window_.hideWindow();
        return;
    }
    if (statusItemInstalled_) {
        tray_.remove();
        statusItemInstalled_ = false;
    }
    if (waitingForTray()) endTrayWait();
    // The no-tray notice is cleared on every return to window mode, even when it was never shown.
    window_.clearNotice(trayUnavailableNotice());
    if (revealIfRegular) window_.revealWindow();
}

void StatusItemController::updateStatusMenu() { menu_.update(currentState()); }

void StatusItemController::menuBarOnlyChanged() {
    bool value = model_.menuBarOnly();
    // settingsChanged fires for any setting; this check keeps other settings from reapplying the
    // mode and revealing the window.
    if (lastMenuBarOnly_ == value) return;
    lastMenuBarOnly_ = value;
    applyMenuBarMode(value, true);
}

void StatusItemController::copyLocalAPIURL() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(model_.baseURL());
}

void StatusItemController::showFullApp() {
    model_.setMenuBarOnly(false);
    applyMenuBarMode(false, true);
}

void StatusItemController::toggleServerFromStatusItem() {
    if (model_.isRunning()) {
        model_.stopServer();
    } else if (model_.canStartServer()) {
        // The tray never causes a keyring prompt.
        model_.startServer(false, false);
    }
    // A server that can neither stop nor start is left as it is, but the menu is still refreshed.
    updateStatusMenu();
}

}  // namespace relayden
