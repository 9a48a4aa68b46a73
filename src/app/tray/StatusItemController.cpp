#include "StatusItemController.h"

#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QSystemTrayIcon>

#include "RelaydenMark.h"
#include "model/RelaydenSettings.h"

namespace relayden {

SystemTrayHost::SystemTrayHost() = default;
SystemTrayHost::~SystemTrayHost() = default;

bool SystemTrayHost::isAvailable() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

void SystemTrayHost::install(const QIcon& icon, QMenu* menu, const QString& toolTip) {
    if (icon_) return;
    icon_ = std::make_unique<QSystemTrayIcon>(icon);
    icon_->setContextMenu(menu);
    icon_->setToolTip(toolTip);
    // A plain click opens the menu too, as the status item's click does.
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
    icon_.release()->deleteLater();
}

StatusItemController::StatusItemController(QObject* model, TrayHost& tray, WindowHost& window,
                                           std::function<void()> quit, QObject* parent)
    : QObject(parent),
      model_(model),
      tray_(tray),
      window_(window),
      menu_(StatusMenuActions{[this] { copyLocalAPIURL(); }, [this] { showFullApp(); },
                              [this] { toggleServerFromStatusItem(); }, std::move(quit)}) {
    if (!model) return;
    const QMetaObject* meta = model->metaObject();
    const QMetaMethod refresh = metaObject()->method(metaObject()->indexOfSlot("updateStatusMenu()"));
    auto notifyOf = [&](const char* name) {
        int index = meta->indexOfProperty(name);
        return index < 0 ? QMetaMethod() : meta->property(index).notifySignal();
    };
    // Every change of what the menu shows rebuilds it with the values after the change.
    for (const char* name : {"statusText", "isRunning", "baseURL", "canStartServer"}) {
        QMetaMethod signal = notifyOf(name);
        if (signal.isValid()) connect(model, signal, this, refresh, Qt::UniqueConnection);
    }
    QMetaMethod modeSignal = notifyOf("menuBarOnly");
    if (modeSignal.isValid()) {
        connect(model, modeSignal, this, metaObject()->method(metaObject()->indexOfSlot("menuBarOnlyChanged()")));
    }
    lastMenuBarOnly_ = read("menuBarOnly").toBool();
    menu_.update(currentState());
}

StatusItemController::~StatusItemController() {
    if (statusItemInstalled_) tray_.remove();
}

QVariant StatusItemController::read(const char* name) const { return model_ ? model_->property(name) : QVariant(); }

StatusMenuState StatusItemController::currentState() const {
    return StatusMenuState{read("statusText").toString(), read("baseURL").toString(), read("isRunning").toBool(),
                           read("canStartServer").toBool()};
}

QString StatusItemController::trayUnavailableNotice() {
    return QStringLiteral("No system tray was found, so %1 keeps its window open. Tray mode takes effect when the "
                          "desktop has a tray (notification area) at start-up.")
        .arg(QString::fromUtf8(RelaydenBrand::displayName));
}

void StatusItemController::applyMenuBarMode(bool menuBarOnly, bool revealIfRegular) {
    if (menuBarOnly) {
        if (!tray_.isAvailable()) {
            // Without a tray the user would be left with neither window nor icon.
            window_.revealWindow();
            window_.showNotice(trayUnavailableNotice());
            return;
        }
        if (!statusItemInstalled_) {
            tray_.install(ambertideMenuBarIcon(), menu_.menu(), QString::fromUtf8(RelaydenBrand::displayName));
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
    if (revealIfRegular) window_.revealWindow();
}

void StatusItemController::updateStatusMenu() { menu_.update(currentState()); }

void StatusItemController::menuBarOnlyChanged() {
    bool value = read("menuBarOnly").toBool();
    if (lastMenuBarOnly_ == value) return;
    lastMenuBarOnly_ = value;
    applyMenuBarMode(value, true);
}

void StatusItemController::copyLocalAPIURL() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(read("baseURL").toString());
}

void StatusItemController::showFullApp() {
    if (model_) QMetaObject::invokeMethod(model_, "setMenuBarOnly", Q_ARG(bool, false));
    applyMenuBarMode(false, true);
}

void StatusItemController::toggleServerFromStatusItem() {
    if (model_) {
        if (read("isRunning").toBool()) {
            QMetaObject::invokeMethod(model_, "stopServer");
        } else if (read("canStartServer").toBool()) {
            // The tray never causes a keyring prompt.
            QMetaObject::invokeMethod(model_, "startServer", Q_ARG(bool, false), Q_ARG(bool, false));
        }
    }
    updateStatusMenu();
}

}  // namespace relayden
