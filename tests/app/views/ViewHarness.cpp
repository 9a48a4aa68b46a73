/*
 * Each ViewHarness owns a QML engine prepared with the module's views, a QQuickWindow, and a
 * ManualScheduler that it hands to the module's ViewSupport singleton for delayed calls, with
 * short animations set to 0 ms. loadText compiles QML text, creates it with initial properties,
 * parents the root item into the window at a kViewMargin offset and sizes the window around it.
 * find, click, hover, grab and savePNG all act on that root. Delayed calls run only when a test
 * calls ManualScheduler::advance, and the destructor drops any still pending before the engine
 * goes.
 */
#include "ViewHarness.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <QQmlComponent>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "app/qml/QmlViews.h"

namespace relayden::testing {

void ManualScheduler::schedule(int milliseconds, QObject* context, std::function<void()> task) {
    // A negative delay counts as 0. The context is held by a QPointer, so a task whose context
    // object has been destroyed is skipped when it falls due.
    entries_.push_back({now_ + std::max(0, milliseconds), QPointer<QObject>(context), std::move(task)});
}

void ManualScheduler::advance(int milliseconds) {
    const long long target = now_ + milliseconds;
    // Each pass takes the earliest entry due by now_ + milliseconds. A task that schedules another
    // inside the window has it run in the same call. For example, at time 0, advance(100) with
    // tasks at 50 and 150 runs the first at time 50, then stops and sets the time to 100.
    for (;;) {
        auto next = std::min_element(entries_.begin(), entries_.end(),
                                     [](const Entry& a, const Entry& b) { return a.due < b.due; });
        if (next == entries_.end() || next->due > target) break;
        // The entry is moved out and erased before its task runs, because the task may call
        // schedule, and push_back could invalidate the iterator.
        Entry entry = std::move(*next);
        entries_.erase(next);
        // now_ takes the task's due time, so a task that schedules more work measures from the
        // right moment.
        now_ = entry.due;
        if (entry.context) entry.task();
    }
    now_ = target;
    // Events posted by the tasks are delivered before advance returns.
    QCoreApplication::processEvents();
}

ViewHarness::ViewHarness()
    : engine_(std::make_unique<QQmlEngine>()),
      window_(std::make_unique<QQuickWindow>()),
      clock_(std::make_shared<ManualScheduler>()) {
    QmlViews::prepareEngine(*engine_);
    support_ = QmlViews::support(*engine_);
    // If the module offers no singleton, the test is marked failed and support_ stays null.
    if (support_ == nullptr) {
        ADD_FAILURE() << "the Relayden.Views module has no ViewSupport singleton";
        return;
    }
    support_->setScheduler(clock_);
    // With short animations at 0 ms, state checked right after an event needs no wait for them.
    support_->setShortAnimationMs(0);
}

ViewHarness::~ViewHarness() {
    // The root is deleted while the window and engine still exist. If it is already gone, QPointer
    // yields null and the delete does nothing.
    delete root_.data();
    // The scene graph frees what the removed items drew (image textures) on its next frame.
    if (window_->isExposed()) window_->grabWindow();
    QCoreApplication::processEvents();
    // The views' delayed calls hold values of this engine.
    clock_->clear();
    // The window goes before the engine that created the items it showed.
    window_.reset();
    engine_.reset();
}

QQuickItem* ViewHarness::load(const QString& typeName, const QVariantMap& properties, qreal width) {
    // The type name is wrapped in a document that imports QtQuick and the module; for example,
    // "AppNoticeBanner" becomes "AppNoticeBanner {}".
    return loadText(QStringLiteral("import QtQuick\nimport Relayden.Views\n%1 {}\n").arg(typeName), properties, width);
}

QQuickItem* ViewHarness::loadText(const QString& qml, const QVariantMap& properties, qreal width) {
    QQmlComponent component(engine_.get());
    component.setData(qml.toUtf8(), QUrl(QStringLiteral("qrc:/tests/View.qml")));
    if (!component.isReady()) {
        ADD_FAILURE() << component.errorString().toStdString();
        return nullptr;
    }
    // Initial properties are set before the component completes, which required properties need.
    QObject* object = component.createWithInitialProperties(properties);
    if (object == nullptr) {
        ADD_FAILURE() << component.errorString().toStdString();
        return nullptr;
    }
    root_ = qobject_cast<QQuickItem*>(object);
    // A created object that is not an item is reported and deleted.
    if (!root_) {
        ADD_FAILURE() << "not an item";
        delete object;
        return nullptr;
    }
    // The window's background takes the application palette's window colour.
    window_->setColor(QGuiApplication::palette().color(QPalette::Active, QPalette::Window));
    root_->setParentItem(window_->contentItem());
    root_->setPosition(QPointF(kViewMargin, kViewMargin));
    root_->setWidth(width);
    fitWindow();
    window_->show();
    // An exposure failure is recorded, but the root is still returned.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    return root_;
}

void ViewHarness::fitWindow() {
    if (!root_) return;
    // implicitHeight is preferred. When it is 0 or less, the item's current height is used.
    const qreal height = root_->implicitHeight() > 0 ? root_->implicitHeight() : root_->height();
    root_->setHeight(height);
    // The window adds kViewMargin on every side; for example, width 360 gives a 392-pixel-wide
    // window.
    window_->resize(int(root_->width()) + 2 * kViewMargin, int(height) + 2 * kViewMargin);
    QCoreApplication::processEvents();
    // A layout may settle on a new height once it has its width.
    const qreal settled = root_->implicitHeight() > 0 ? root_->implicitHeight() : root_->height();
    // Only one more pass is made, so a height that changes again after this is not followed.
    if (settled != height) {
        root_->setHeight(settled);
        window_->resize(int(root_->width()) + 2 * kViewMargin, int(settled) + 2 * kViewMargin);
        QCoreApplication::processEvents();
    }
}

// The walk is depth-first with a parent before its children, so the first entry is the first match
// in tree order.
static void collect(QQuickItem* item, const QString& name, std::vector<QQuickItem*>& found) {
    if (item->objectName() == name) found.push_back(item);
    for (QQuickItem* child : item->childItems()) collect(child, name, found);
}

std::vector<QQuickItem*> ViewHarness::findAll(const QString& objectName) const {
    std::vector<QQuickItem*> found;
    // The result is empty when nothing is loaded or nothing matches. Unlike findIn, this records
    // no failure.
    if (root_) collect(root_, objectName, found);
    return found;
}

QQuickItem* ViewHarness::findIn(QQuickItem* scope, const QString& objectName) const {
    std::vector<QQuickItem*> found;
    if (scope) collect(scope, objectName, found);
    // A null scope or no match records a non-fatal failure and returns null, and the test goes on.
    if (found.empty()) {
        ADD_FAILURE() << "no item named " << objectName.toStdString();
        return nullptr;
    }
    return found.front();
}

QQuickItem* ViewHarness::find(const QString& objectName) const { return findIn(root_, objectName); }

static QPoint centreOf(QQuickItem* item) {
    // The centre is mapped to scene coordinates and rounded to whole pixels for QTest.
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

void ViewHarness::click(QQuickItem* item) {
    if (!item) return;
    // Press and release happen at the item's centre, so whatever lies on top at that point
    // receives them.
    QTest::mouseClick(window_.get(), Qt::LeftButton, Qt::NoModifier, centreOf(item));
    QCoreApplication::processEvents();
}

void ViewHarness::hover(QQuickItem* item) {
    if (!item) return;
    QPoint point = centreOf(item);
    // Hover follows moves; arrive from outside the item.
    QTest::mouseMove(window_.get(), QPoint(1, 1));
    QTest::mouseMove(window_.get(), point);
    QCoreApplication::processEvents();
}

void ViewHarness::moveAway() {
    // Point (1,1) lies in the margin, outside the view, because the root starts at kViewMargin.
    QTest::mouseMove(window_.get(), QPoint(1, 1));
    QCoreApplication::processEvents();
}

bool ViewHarness::waitUntil(const std::function<bool()>& condition, int limitMilliseconds) {
    QDeadlineTimer limit(limitMilliseconds);
    // The condition is tested before the limit, so a condition that already holds returns true at
    // once.
    while (!condition()) {
        if (limit.hasExpired()) return false;
        // Each wait blocks for up to 20 ms for new events, so the condition is re-checked at least
        // that often without busy looping.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

QImage ViewHarness::grab() {
    // The window is fitted again first, so a view whose height has changed since loading is
    // captured whole.
    fitWindow();
    return window_->grabWindow();
}

QString ViewHarness::savePNG(const QString& name) {
    // RELAYDEN_VIEW_RENDERS names the output folder, and mkpath creates it if it is missing.
    // Saving to name.png replaces an earlier render with the same name.
    QDir dir(QStringLiteral(RELAYDEN_VIEW_RENDERS));
    dir.mkpath(QStringLiteral("."));
    QString path = dir.filePath(name + QStringLiteral(".png"));
    QImage image = grab();
    EXPECT_FALSE(image.isNull()) << "nothing rendered for " << name.toStdString();
    EXPECT_TRUE(image.save(path)) << "cannot write " << path.toStdString();
    return path;
}

}  // namespace relayden::testing
