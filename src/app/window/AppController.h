#pragma once
// The application around the model: the main window (made afresh after a close),
// the menus' actions, the tray mode, reopen requests, the update check and quitting.

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QString>

#include <memory>

#include "app/model/RelaydenAppModel.h"
#include "app/ui/KeyEntry.h"
#include "app/ui/QuitHandshake.h"
#include "app/ui/UpdateCheck.h"
#include "app/ui/WindowState.h"
#include "app/window/ShellTexts.h"

#ifdef RELAYDEN_HAVE_TRAY
#include "StatusItemController.h"
#endif

namespace relayden {

class AppController : public QObject
#ifdef RELAYDEN_HAVE_TRAY
    , public WindowHost
#endif
{
    Q_OBJECT
    Q_PROPERTY(QString updateMenuTitle READ updateMenuTitle CONSTANT)
    Q_PROPERTY(bool updatesConfigured READ updatesConfigured CONSTANT)
public:
    explicit AppController(AppModelServices services, QObject* parent = nullptr);
    ~AppController() override;

    RelaydenAppModel& model() { return *model_; }
    QuitHandshake& quitHandshake() { return *quit_; }
    QQuickWindow* mainWindow() const { return window_; }

    // The launch step: the window (or the tray) and a server start without prompting.
    void launch();
    // A second launch of the application.
    void reopen();

    QString updateMenuTitle() const { return update_->menuTitle(); }
    bool updatesConfigured() const { return update_->configured(); }

    Q_INVOKABLE void showAbout();
    Q_INVOKABLE void checkForUpdates();
    Q_INVOKABLE void quit() { quit_->requestQuit(); }
    Q_INVOKABLE void showMainWindow() { revealMainWindow(); }
    Q_INVOKABLE void closeMainWindow();
    Q_INVOKABLE void minimizeMainWindow();
    Q_INVOKABLE void zoomMainWindow();

#ifdef RELAYDEN_HAVE_TRAY
    void hideWindow() override;
    void revealWindow() override { revealMainWindow(); }
    void showNotice(const QString& text) override;
#endif

    void revealMainWindow();

Q_SIGNALS:
    void mainWindowShown(QQuickWindow* window);

private Q_SLOTS:
    void windowClosing();

private:
    void applyMenuBarMode(bool menuBarOnly, bool revealIfRegular);

    std::unique_ptr<RelaydenAppModel> model_;
    std::unique_ptr<QuitHandshake> quit_;
    UpdateCheck* update_ = nullptr;
    QQmlEngine engine_;
    QPointer<QQuickWindow> window_;
    bool menuBarOnly_ = false;
#ifdef RELAYDEN_HAVE_TRAY
    SystemTrayHost tray_;
    std::unique_ptr<StatusItemController> statusItem_;
#endif
};

}  // namespace relayden
