#pragma once
// Loads one view of Relayden.Views into an offscreen window, finds its items by
// objectName, clicks and hovers them, waits on conditions without sleeping,
// drives the views' delayed calls by hand, and saves what it shows as a PNG.

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <ostream>
#include <memory>
#include <vector>

#include "app/qml/ViewSupport.h"

namespace relayden::testing {

// Delayed calls run only when the test moves the time on.
class ManualScheduler : public ViewScheduler {
public:
    void schedule(int milliseconds, QObject* context, std::function<void()> task) override;
    // Runs every task due within the next milliseconds, in time order.
    void advance(int milliseconds);
    void clear() { entries_.clear(); }
    long long now() const { return now_; }
    std::size_t pending() const { return entries_.size(); }

private:
    struct Entry {
        long long due;
        QPointer<QObject> context;
        std::function<void()> task;
    };
    long long now_ = 0;
    std::vector<Entry> entries_;
};

class ViewHarness {
public:
    ViewHarness();
    ~ViewHarness();
    ViewHarness(const ViewHarness&) = delete;
    ViewHarness& operator=(const ViewHarness&) = delete;

    // A component of the module ("EndpointPanel"), its properties set before it is
    // complete, laid out at the given width (its own height).
    QQuickItem* load(const QString& typeName, const QVariantMap& properties, qreal width);
    // Any QML text that imports the module; properties as above.
    QQuickItem* loadText(const QString& qml, const QVariantMap& properties, qreal width);

    QQuickItem* root() const { return root_; }
    QQuickWindow& window() { return *window_; }
    QQmlEngine& engine() { return *engine_; }
    ViewSupport& support() { return *support_; }
    ManualScheduler& clock() { return *clock_; }

    // The visible item of that objectName (a missing one fails the test).
    QQuickItem* find(const QString& objectName) const;
    QQuickItem* findIn(QQuickItem* scope, const QString& objectName) const;
    std::vector<QQuickItem*> findAll(const QString& objectName) const;

    void click(QQuickItem* item);
    void hover(QQuickItem* item);
    void moveAway();

    // Processes events until the condition holds; false after a generous limit.
    static bool waitUntil(const std::function<bool()>& condition, int limitMilliseconds = 5000);

    // Lays the window out around the view, renders it and saves it under the
    // build folder's view-renders/; returns the file's path.
    QString savePNG(const QString& name);
    QImage grab();

private:
    void fitWindow();

    std::unique_ptr<QQmlEngine> engine_;
    std::unique_ptr<QQuickWindow> window_;
    QPointer<QQuickItem> root_;
    ViewSupport* support_ = nullptr;
    std::shared_ptr<ManualScheduler> clock_;
};

// Margin around the view in the window, so overhanging badges show in renders.
inline constexpr int kViewMargin = 16;

}  // namespace relayden::testing

// Readable QStrings in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE
