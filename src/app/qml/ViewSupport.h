#pragma once
// What the views need from C++: the clipboard, the usage figures, the model
// catalogue, agent names and icons, and delayed calls. One instance per QML
// engine; tests reach it to shorten timings or drive time by hand.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QJSValue>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace relayden {

// Runs a task once, some milliseconds from now, on the main thread; never
// once the context object is gone (the task is then dropped with it).
class ViewScheduler {
public:
    virtual ~ViewScheduler() = default;
    virtual void schedule(int milliseconds, QObject* context, std::function<void()> task) = 0;
};

class ViewSupport : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(int copyConfirmationMs READ copyConfirmationMs WRITE setCopyConfirmationMs NOTIFY timingsChanged)
    Q_PROPERTY(int shortAnimationMs READ shortAnimationMs WRITE setShortAnimationMs NOTIFY timingsChanged)
    // The shortest time between two redraws of the usage figures.
    Q_PROPERTY(int usageRefreshMs READ usageRefreshMs CONSTANT)
    Q_PROPERTY(QVariantList catalogue READ catalogue CONSTANT)
    Q_PROPERTY(QString fixedFontFamily READ fixedFontFamily CONSTANT)

public:
    explicit ViewSupport(QObject* parent = nullptr);
    ~ViewSupport() override;

    int copyConfirmationMs() const { return copyConfirmationMs_; }
    void setCopyConfirmationMs(int milliseconds);
    int shortAnimationMs() const { return shortAnimationMs_; }
    void setShortAnimationMs(int milliseconds);
    static constexpr int usageRefreshMs() { return 250; }

    // Every catalogue model as {id, name}, in catalogue order.
    QVariantList catalogue() const;
    QString fixedFontFamily() const;

    Q_INVOKABLE QString compactCount(double value) const;
    Q_INVOKABLE QString cost(double value) const;

    // Replaces the clipboard's contents with exactly this text.
    Q_INVOKABLE void copyText(const QString& text) const;

    Q_INVOKABLE QString displayName(const QString& integrationID) const;

    // A file URL of the agent's icon (its "-dark" one first in dark mode), or ""
    // when no file is found or the file cannot be decoded.
    Q_INVOKABLE QString agentIconSource(const QString& integrationID, bool darkMode) const;

    // Calls callback once after the delay, unless context is gone by then.
    Q_INVOKABLE void schedule(int milliseconds, QObject* context, const QJSValue& callback);

    void setScheduler(std::shared_ptr<ViewScheduler> scheduler);
    // Search roots for icons in place of the application's own folders.
    void setResourceRoots(std::vector<std::filesystem::path> roots);

signals:
    void timingsChanged();

private:
    std::vector<std::filesystem::path> resourceRoots() const;

    int copyConfirmationMs_ = 1200;
    int shortAnimationMs_ = 120;
    std::shared_ptr<ViewScheduler> scheduler_;
    std::optional<std::vector<std::filesystem::path>> resourceRoots_;
};

}  // namespace relayden
