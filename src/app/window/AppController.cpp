#include "app/window/AppController.h"

#include <QApplication>
#include <QGuiApplication>
#include <QGridLayout>
#include <QIcon>
#include <QMessageBox>
#include <QQmlComponent>
#include <QScreen>
#include <QTimer>

#include "app/qml/QmlViews.h"
#include "app/qml/RelaydenResources.h"
#include "app/window/WindowPlacement.h"

namespace relayden {

namespace {

// The title bar's and the task switcher's icon, from the resources the agents' icons come from.
void installApplicationIcon() {
    const auto roots = RelaydenResources::defaultSearchRoots();
    for (const char* extension : {"png", "svg"}) {
        if (RelaydenResources::image("Relayden", extension, roots).isNull()) continue;
        QGuiApplication::setWindowIcon(QIcon(QString::fromStdString(RelaydenResources::url("Relayden", extension, roots)->string())));
        return;
    }
}

}  // namespace

AppController::AppController(AppModelServices services, AppModelConfig config, QObject* parent)
    : QObject(parent),
      model_(std::make_unique<RelaydenAppModel>(std::move(services), std::move(config))),
      quit_(std::make_unique<QuitHandshake>(
          *model_, [] { QCoreApplication::exit(0); }, [] { QCoreApplication::exit(0); })),
      update_(new UpdateCheck(QUrl(QStringLiteral(RELAYDEN_UPDATE_FEED_URL)), QStringLiteral(RELAYDEN_APP_VERSION), this)) {
    QmlViews::prepareEngine(engine_);
    installApplicationIcon();
    connect(update_, &UpdateCheck::finished, this, [this](UpdateCheck::Outcome outcome, const QString& message, const QUrl& page) {
        QString text = message.toHtmlEscaped();
        if (outcome == UpdateCheck::Outcome::NewerAvailable) {
            text += QStringLiteral("<br><a href=\"%1\">%2</a>").arg(page.toString(QUrl::FullyEncoded).toHtmlEscaped(),
                                                                  page.toDisplayString().toHtmlEscaped());
        }
        auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Check for Updates"), text);
        box->setTextFormat(Qt::RichText);
        box->setTextInteractionFlags(Qt::TextBrowserInteraction);
        box->setAttribute(Qt::WA_DeleteOnClose);
        showOverMainWindow(box);
    });
    statusItem_ = std::make_unique<StatusItemController>(*model_, tray_, *this, [this] { quit(); });
}

AppController::~AppController() {
    if (window_) delete window_.data();
}

void AppController::launch() {
    statusItem_->applyLaunchMode();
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
        if (component.isError()) {
            qWarning("%s", qPrintable(component.errorString()));
            return;
        }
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
        placeMainWindow();
        window->installEventFilter(this);
    }
    QQuickWindow* window = window_;
    if (window->width() < 100 || window->height() < 100) window->resize(preferredSize);
    if (window->windowState() & Qt::WindowMinimized) window->showNormal();
    window->show();
    window->raise();
    window->requestActivate();
    Q_EMIT mainWindowShown(window);
}

// The window's frame, title bar included, inside its screen's available area
// (WindowPlacement.h). The desktop's frame is known only once the window is on
// screen: an exposure with a frame not known before places it again if it does not fit.
void AppController::placeMainWindow() {
    QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    window_->create();  // its frame, where the platform knows it before the window shows
    const QRect area = screen->availableGeometry();
    const auto placed = WindowPlacement::within(area, preferredSize, window_->minimumSize(), window_->frameMargins());
    window_->setMinimumSize(placed.minimumSize);
    window_->resize(placed.contentSize);
    window_->setFramePosition(placed.frame.topLeft());
    placedWithFrame_ = window_->frameMargins();
}

bool AppController::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Close && watched == window_) windowClosing();
    if (event->type() == QEvent::Expose && watched == window_ && window_->isExposed() &&
        window_->frameMargins() != placedWithFrame_) {
        const QScreen* screen = window_->screen();
        if (screen && !screen->availableGeometry().contains(window_->frameGeometry())) placeMainWindow();
        placedWithFrame_ = window_->frameMargins();
    }
    return false;
}

// A closed window is forgotten; the next reveal builds a new one. Closing it ends
// the application unless a tray icon stays or is still looked for.
void AppController::windowClosing() {
    if (window_) {
        window_->deleteLater();
        window_.clear();
    }
    statusItem_->windowClosed();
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
    auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("About Relayden"),
                                QStringLiteral("<b>Relayden</b> %1<br>Licence: %2")
                                    .arg(QStringLiteral(RELAYDEN_APP_VERSION), QStringLiteral(RELAYDEN_APP_LICENSE)));
    box->setIconPixmap(QGuiApplication::windowIcon().pixmap(64));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // A message box is as wide as its text; this one is as wide as its title too.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        grid->addItem(new QSpacerItem(320, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
    }
    showOverMainWindow(box);
}

// A box over the main window belongs to it, and gives it the keyboard back when it closes.
void AppController::showOverMainWindow(QDialog* box) {
    box->winId();
    if (window_ && box->windowHandle()) box->windowHandle()->setTransientParent(window_);
    connect(box, &QDialog::finished, this, [this] {
        if (window_ && window_->isVisible()) window_->requestActivate();
    });
    box->open();
}

void AppController::checkForUpdates() { update_->check(); }

void AppController::hideWindow() {
    if (window_) window_->hide();
}

void AppController::showNotice(const QString& text) {
    model_->showNotice(text.toStdString());
}

void AppController::clearNotice(const QString& text) {
    model_->clearNotice(text.toStdString());
}

}  // namespace relayden
