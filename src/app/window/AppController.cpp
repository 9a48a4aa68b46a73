#include "app/window/AppController.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QQmlComponent>
#include <QScreen>
#include <QTimer>

#include "QmlViews.h"

namespace relayden {

AppController::AppController(AppModelServices services, QObject* parent)
    : QObject(parent),
      model_(std::make_unique<RelaydenAppModel>(std::move(services))),
      quit_(std::make_unique<QuitHandshake>(
          model_.get(), [] { QCoreApplication::exit(0); }, [] { QCoreApplication::exit(0); })),
      update_(new UpdateCheck(QUrl(QStringLiteral(RELAYDEN_UPDATE_FEED_URL)), QStringLiteral(RELAYDEN_APP_VERSION), this)) {
    QmlViews::prepareEngine(engine_);
    qmlRegisterSingletonInstance("Relayden.Shell", 1, 0, "KeyEntry", new KeyEntry(this));
    qmlRegisterSingletonInstance("Relayden.Shell", 1, 0, "WindowState", new WindowState(this));
    qmlRegisterSingletonInstance("Relayden.Shell", 1, 0, "ShellTexts", new ShellTexts(this));
#ifndef RELAYDEN_HAVE_TRAY
    // With the tray, its controller follows the mode itself.
    menuBarOnly_ = model_->menuBarOnly();
    connect(model_.get(), &RelaydenAppModel::settingsChanged, this, [this] {
        if (model_->menuBarOnly() == menuBarOnly_) return;
        menuBarOnly_ = model_->menuBarOnly();
        applyMenuBarMode(menuBarOnly_, true);
    });
#endif
    connect(update_, &UpdateCheck::finished, this, [](UpdateCheck::Outcome outcome, const QString& message, const QUrl& page) {
        QString text = message.toHtmlEscaped();
        if (outcome == UpdateCheck::Outcome::NewerAvailable) {
            text += QStringLiteral("<br><a href=\"%1\">%2</a>").arg(page.toString(QUrl::FullyEncoded).toHtmlEscaped(),
                                                                  page.toDisplayString().toHtmlEscaped());
        }
        auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Check for Updates"), text);
        box->setTextFormat(Qt::RichText);
        box->setTextInteractionFlags(Qt::TextBrowserInteraction);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    });
#ifdef RELAYDEN_HAVE_TRAY
    statusItem_ = std::make_unique<StatusItemController>(model_.get(), tray_, *this, [this] { quit(); });
#endif
}

AppController::~AppController() {
    if (window_) delete window_.data();
}

void AppController::launch() {
    applyMenuBarMode(model_->menuBarOnly(), true);
    model_->startServerIfReady();
}

void AppController::applyMenuBarMode(bool menuBarOnly, bool revealIfRegular) {
#ifdef RELAYDEN_HAVE_TRAY
    statusItem_->applyMenuBarMode(menuBarOnly, revealIfRegular);
#else
    // Without a tray the window is the only way in.
    if (revealIfRegular || !menuBarOnly) revealMainWindow();
#endif
}

void AppController::reopen() {
    if (model_->menuBarOnly()) {
        model_->setMenuBarOnly(false);
        applyMenuBarMode(false, true);
    } else {
        revealMainWindow();
    }
}

void AppController::revealMainWindow() {
    if (!window_) {
        QQmlComponent component(&engine_, QUrl(QStringLiteral("qrc:/Relayden/App/MainWindow.qml")));
        if (component.isError()) qWarning("%s", qPrintable(component.errorString()));
        QObject* object = component.createWithInitialProperties(
            {{QStringLiteral("model"), QVariant::fromValue<QObject*>(model_.get())},
             {QStringLiteral("shell"), QVariant::fromValue<QObject*>(this)}});
        auto* window = qobject_cast<QQuickWindow*>(object);
        if (!window) {
            qWarning("%s", qPrintable(component.errorString()));
            delete object;
            return;
        }
        window_ = window;
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect area = screen->availableGeometry();
            window->setPosition(area.center().x() - window->width() / 2, area.center().y() - window->height() / 2);
        }
        connect(window, SIGNAL(closing(QQuickCloseEvent*)), this, SLOT(windowClosing()));
    }
    QQuickWindow* window = window_;
    if (window->width() < 100 || window->height() < 100) window->resize(893, 592);
    if (window->windowState() & Qt::WindowMinimized) window->showNormal();
    window->show();
    window->raise();
    window->requestActivate();
    Q_EMIT mainWindowShown(window);
}

// A closed window is forgotten; the next reveal builds a new one. Closing it in
// the regular mode ends the application.
void AppController::windowClosing() {
    if (window_) {
        window_->deleteLater();
        window_.clear();
    }
    if (!model_->menuBarOnly()) quit();
}

void AppController::closeMainWindow() {
    if (window_) window_->close();
}

void AppController::minimizeMainWindow() {
    if (window_) window_->showMinimized();
}

void AppController::zoomMainWindow() {
    if (!window_) return;
    if (window_->windowState() & Qt::WindowMaximized) {
        window_->showNormal();
    } else {
        window_->showMaximized();
    }
}

void AppController::showAbout() {
    QMessageBox::about(nullptr, QStringLiteral("About Relayden"),
                       QStringLiteral("<b>Relayden</b> %1<br>Licence: %2")
                           .arg(QStringLiteral(RELAYDEN_APP_VERSION), QStringLiteral(RELAYDEN_APP_LICENSE)));
}

void AppController::checkForUpdates() { update_->check(); }

#ifdef RELAYDEN_HAVE_TRAY
void AppController::hideWindow() {
    if (window_) window_->hide();
}

void AppController::showNotice(const QString& text) {
    model_->showNotice(text.toStdString());
}
#endif

}  // namespace relayden
