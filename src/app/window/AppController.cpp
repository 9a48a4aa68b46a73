#include "app/window/AppController.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QQmlComponent>
#include <QScreen>
#include <QTimer>

#include "app/qml/QmlViews.h"

namespace relayden {

AppController::AppController(AppModelServices services, QObject* parent)
    : QObject(parent),
      model_(std::make_unique<RelaydenAppModel>(std::move(services))),
      quit_(std::make_unique<QuitHandshake>(
          *model_, [] { QCoreApplication::exit(0); }, [] { QCoreApplication::exit(0); })),
      update_(new UpdateCheck(QUrl(QStringLiteral(RELAYDEN_UPDATE_FEED_URL)), QStringLiteral(RELAYDEN_APP_VERSION), this)) {
    QmlViews::prepareEngine(engine_);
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
    statusItem_ = std::make_unique<StatusItemController>(*model_, tray_, *this, [this] { quit(); });
}

AppController::~AppController() {
    if (window_) delete window_.data();
}

void AppController::launch() {
    applyMenuBarMode(model_->menuBarOnly(), true);
    model_->startServerIfReady();
}

void AppController::applyMenuBarMode(bool menuBarOnly, bool revealIfRegular) {
    statusItem_->applyMenuBarMode(menuBarOnly, revealIfRegular);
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
            {{QStringLiteral("model"), QVariant::fromValue(model_.get())},
             {QStringLiteral("shell"), QVariant::fromValue(this)}});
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
        window->installEventFilter(this);
    }
    QQuickWindow* window = window_;
    if (window->width() < 100 || window->height() < 100) window->resize(893, 592);
    if (window->windowState() & Qt::WindowMinimized) window->showNormal();
    window->show();
    window->raise();
    window->requestActivate();
    Q_EMIT mainWindowShown(window);
}

bool AppController::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Close && watched == window_) windowClosing();
    return false;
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

void AppController::hideWindow() {
    if (window_) window_->hide();
}

void AppController::showNotice(const QString& text) {
    model_->showNotice(text.toStdString());
}

}  // namespace relayden
