#pragma once
// The application around the model: the main window (made afresh after a close),
// the menus' actions, the tray mode, reopen requests, the update check and quitting.

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSize>
#include <QString>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QDialog;

#include "app/model/RelaydenAppModel.h"
#include "app/tray/StatusItemController.h"
#include "app/ui/QuitHandshake.h"
#include "app/ui/UpdateCheck.h"

// The window's QML module is a static library: a program that shows the window
// imports its plugin once, beside RELAYDEN_IMPORT_VIEWS_PLUGIN.
#define RELAYDEN_IMPORT_WINDOW_PLUGIN Q_IMPORT_QML_PLUGIN(Relayden_AppPlugin)

namespace relayden {

class AppController : public QObject, public WindowHost {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes its one controller.")
    Q_PROPERTY(QString updateMenuTitle READ updateMenuTitle CONSTANT)
    Q_PROPERTY(bool updatesConfigured READ updatesConfigured CONSTANT)
public:
    explicit AppController(AppModelServices services, AppModelConfig config = {}, QObject* parent = nullptr);
    ~AppController() override;

    RelaydenAppModel& model() { return *model_; }
    QuitHandshake& quitHandshake() { return *quit_; }
    QQuickWindow* mainWindow() const { return window_; }

    // The launch step: the window (or the tray) and a server start without prompting.
    void launch();
    // A second launch of the application.
    void reopen();

    // The window's content size on a screen with room for it.
    static constexpr QSize preferredSize{893, 592};

    QString updateMenuTitle() const { return update_->menuTitle(); }
    bool updatesConfigured() const { return update_->configured(); }

    Q_INVOKABLE void showAbout();
    Q_INVOKABLE void checkForUpdates();
    Q_INVOKABLE void quit() { quit_->requestQuit(); }
    Q_INVOKABLE void showMainWindow() { revealMainWindow(); }
    Q_INVOKABLE void closeMainWindow();
    Q_INVOKABLE void minimizeMainWindow();
    Q_INVOKABLE void zoomMainWindow();

    void hideWindow() override;
    void revealWindow() override { revealMainWindow(); }
    void showNotice(const QString& text) override;
    void clearNotice(const QString& text) override;

    void revealMainWindow();

Q_SIGNALS:
    void mainWindowShown(QQuickWindow* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void windowClosing();
    void placeMainWindow();
    void showOverMainWindow(QDialog* box);
    void applyMenuBarMode(bool menuBarOnly, bool revealIfRegular);

    std::unique_ptr<RelaydenAppModel> model_;
    std::unique_ptr<QuitHandshake> quit_;
    UpdateCheck* update_ = nullptr;
    QQmlEngine engine_;
    QPointer<QQuickWindow> window_;
    SystemTrayHost tray_;
    std::unique_ptr<StatusItemController> statusItem_;
    QMargins placedWithFrame_;
};

}  // namespace relayden
