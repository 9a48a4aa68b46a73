#pragma once
// Tray-only mode: the tray icon with its menu while the mode is on, the window
// otherwise. The menu follows the application model's status line, address and
// server state.

#include <QIcon>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/model/RelaydenAppModel.h"
#include "app/tray/StatusMenu.h"

class QSystemTrayIcon;
class QTimer;

namespace relayden {

// Where the tray icon lives.
class TrayHost {
public:
    virtual ~TrayHost() = default;
    virtual bool isAvailable() const = 0;
    virtual void install(const QIcon& icon, QMenu* menu, const QString& toolTip) = 0;
    virtual void remove() = 0;
};

// The main window as the mode switch sees it.
class WindowHost {
public:
    virtual ~WindowHost() = default;
    // Out of sight, not closed: it comes back as it was.
    virtual void hideWindow() = 0;
    virtual void revealWindow() = 0;
    // Tells the user, in the window's notice banner, why the window stays.
    virtual void showNotice(const QString& text) = 0;
    virtual void clearNotice(const QString& text) = 0;
};

// The desktop's tray through QSystemTrayIcon; a click opens the menu too.
class SystemTrayHost final : public TrayHost {
public:
    SystemTrayHost();
    ~SystemTrayHost() override;
    bool isAvailable() const override;
    void install(const QIcon& icon, QMenu* menu, const QString& toolTip) override;
    void remove() override;
    QSystemTrayIcon* icon() const { return icon_.get(); }

private:
    std::unique_ptr<QSystemTrayIcon> icon_;
};

// A panel that starts after us at login brings its tray a few seconds late: the
// launch looks for one this long before it settles for the window.
struct TrayWait {
    std::chrono::milliseconds grace{10000};
    std::chrono::milliseconds poll{250};
};

class StatusItemController : public QObject {
    Q_OBJECT
public:
    StatusItemController(RelaydenAppModel& model, TrayHost& tray, WindowHost& window, std::function<void()> quit,
                         TrayWait trayWait = {}, QObject* parent = nullptr);
    ~StatusItemController() override;

    // true: the tray icon and no window; false: the window, revealed when asked.
    void applyMenuBarMode(bool menuBarOnly, bool revealIfRegular);
    // The launch's mode. Tray mode without a tray shows the window while a late tray is
    // looked for, and goes to the tray when one comes.
    void applyLaunchMode();
    // The window was closed: the application ends unless the tray icon stays, or, while
    // a tray is still looked for, once none came.
    void windowClosed();
    bool waitingForTray() const;

    void copyLocalAPIURL();
    void showFullApp();
    void toggleServerFromStatusItem();

    bool hasStatusItem() const { return statusItemInstalled_; }
    StatusMenu& menu() { return menu_; }
    StatusMenuState currentState() const;

    static QString trayUnavailableNotice();
    static QString trayWaitNotice();

    void updateStatusMenu();

private:
    void menuBarOnlyChanged();
    void lookForTray();
    void endTrayWait();
    void trayNeverCame();

    RelaydenAppModel& model_;
    TrayHost& tray_;
    WindowHost& window_;
    std::function<void()> quit_;
    StatusMenu menu_;
    TrayWait trayWait_;
    QTimer* trayPoll_ = nullptr;
    QTimer* trayGiveUp_ = nullptr;
    bool closedWhileWaiting_ = false;
    bool statusItemInstalled_ = false;
    std::optional<bool> lastMenuBarOnly_;
};

}  // namespace relayden
