#pragma once
// The tray's menu: its rows as a pure function of the model's state, and a
// QMenu whose actions are made once and then only retitled and enabled, so an
// update while the menu is open changes it in place.

#include <QAction>
#include <QMenu>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace relayden {

struct StatusMenuState {
    QString statusText;
    QString baseURL;
    bool isRunning = false;
    bool canStartServer = false;
    // The key typed last time was not stored, and the user has not acted on it: the
    // status row says so in place of the status line.
    bool keyOfLastRunNotStored = false;
};

struct StatusMenuRow {
    enum class Kind { status, address, separator, showFullApp, toggleServer, quit };
    Kind kind;
    QString title;
    bool enabled = false;

    bool operator==(const StatusMenuRow&) const = default;
};

std::vector<StatusMenuRow> statusMenuRows(const StatusMenuState& state);

struct StatusMenuActions {
    std::function<void()> copyLocalAPIURL;
    std::function<void()> showFullApp;
    std::function<void()> toggleServer;
    std::function<void()> quit;
};

class StatusMenu {
public:
    explicit StatusMenu(StatusMenuActions actions);
    ~StatusMenu();
    StatusMenu(const StatusMenu&) = delete;
    StatusMenu& operator=(const StatusMenu&) = delete;

    void update(const StatusMenuState& state);
    QMenu* menu() { return menu_.get(); }
    // The menu's entries in order, separators included.
    QList<QAction*> actions() const { return menu_->actions(); }

private:
    std::unique_ptr<QMenu> menu_;
    std::vector<QAction*> rowActions_;
};

}  // namespace relayden
