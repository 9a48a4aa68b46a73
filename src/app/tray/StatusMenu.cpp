/*
 * Builds the tray menu from a fixed list of seven rows. statusMenuRows turns a state into titles
 * and enabled flags. The constructor makes one QAction per row and wires the clickable ones to the
 * given callbacks. update later walks the same list by index to retitle and enable those actions,
 * which works because every call returns the same kinds in the same order.
 */
#include "app/tray/StatusMenu.h"

#include "app/model/AppTexts.h"
#include "model/RelaydenSettings.h"

namespace relayden {

std::vector<StatusMenuRow> statusMenuRows(const StatusMenuState& state) {
    using Kind = StatusMenuRow::Kind;
    const QString status = state.keyOfLastRunNotStored ? QString::fromUtf8(AppTexts::keyOfLastRunNotStoredInTray)
                                                       : state.statusText;
    // The status row is disabled, so it reads as a label rather than a command.
    return {
        {Kind::status, status, false},
        {Kind::address, state.baseURL, true},
        {Kind::separator, {}, false},
        {Kind::showFullApp, QStringLiteral("Show Full App"), true},
        {Kind::toggleServer, state.isRunning ? QStringLiteral("Stop Server") : QStringLiteral("Start Server"),
         state.isRunning || state.canStartServer},
        {Kind::separator, {}, false},
        {Kind::quit, QStringLiteral("Quit ") + QString::fromUtf8(RelaydenBrand::displayName), true},
    };
}

StatusMenu::StatusMenu(StatusMenuActions actions) : menu_(std::make_unique<QMenu>()) {
    menu_->setTitle(QString::fromUtf8(RelaydenBrand::displayName));
    // What a screen reader calls the open menu.
    menu_->setAccessibleName(menu_->title());
    // A default state is enough here: only the kinds and order matter, and update supplies the
    // real titles and flags.
    for (const StatusMenuRow& row : statusMenuRows({})) {
        QAction* action = nullptr;
        switch (row.kind) {
        case StatusMenuRow::Kind::separator: action = menu_->addSeparator(); break;
        case StatusMenuRow::Kind::status: action = menu_->addAction(row.title); break;
        case StatusMenuRow::Kind::address:
            action = menu_->addAction(row.title);
            // Each lambda holds its own copy of the callback and skips an empty one; with menu_ as
            // context, the connection ends with the menu.
            QObject::connect(action, &QAction::triggered, menu_.get(), [f = actions.copyLocalAPIURL] { if (f) f(); });
            break;
        case StatusMenuRow::Kind::showFullApp:
            action = menu_->addAction(row.title);
            QObject::connect(action, &QAction::triggered, menu_.get(), [f = actions.showFullApp] { if (f) f(); });
            break;
        case StatusMenuRow::Kind::toggleServer:
            action = menu_->addAction(row.title);
            QObject::connect(action, &QAction::triggered, menu_.get(), [f = actions.toggleServer] { if (f) f(); });
            break;
        case StatusMenuRow::Kind::quit:
            action = menu_->addAction(row.title);
            action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
            action->setMenuRole(QAction::QuitRole);
            QObject::connect(action, &QAction::triggered, menu_.get(), [f = actions.quit] { if (f) f(); });
            break;
        }
        // Separators are stored too, which keeps rowActions_ index-aligned with the rows.
        rowActions_.push_back(action);
    }
}

StatusMenu::~StatusMenu() = default;

void StatusMenu::update(const StatusMenuState& state) {
    std::vector<StatusMenuRow> rows = statusMenuRows(state);
    for (std::size_t i = 0; i < rows.size() && i < rowActions_.size(); ++i) {
        if (rows[i].kind == StatusMenuRow::Kind::separator) continue;
        // "&" would turn the next letter into a mnemonic.
        QString title = rows[i].title;
        title.replace(QLatin1Char('&'), QLatin1String("&&"));
        rowActions_[i]->setText(title);
        rowActions_[i]->setEnabled(rows[i].enabled);
    }
}

}  // namespace relayden
