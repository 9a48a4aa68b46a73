/*
 * Implements the QML singleton that gives the views C++ services: formatting, the model catalogue,
 * clipboard writes, agent names, icon file URLs and delayed callbacks. Delays go through a
 * replaceable ViewScheduler, by default a QTimer single shot, and icon lookups use replaceable
 * resource roots. A null scheduler or roots left unset fall back to the defaults.
 */
#include "app/qml/ViewSupport.h"

#include <algorithm>
#include <cmath>

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QTimer>
#include <QUrl>

#include "app/qml/RelaydenResources.h"
#include "app/qml/UsageFormat.h"
#include "model/AgentRecords.h"
#include "model/ComposerModels.h"

namespace relayden {

namespace {

class TimerScheduler final : public ViewScheduler {
public:
    void schedule(int milliseconds, QObject* context, std::function<void()> task) override {
        // QTimer's context form drops the task if the context is destroyed before the delay ends,
        // which is what keeps ViewScheduler's promise.
        QTimer::singleShot(milliseconds, context, std::move(task));
    }
};

}  // namespace

ViewSupport::ViewSupport(QObject* parent) : QObject(parent), scheduler_(std::make_shared<TimerScheduler>()) {}

ViewSupport::~ViewSupport() = default;

void ViewSupport::setCopyConfirmationMs(int milliseconds) {
    if (milliseconds == copyConfirmationMs_) return;
    copyConfirmationMs_ = milliseconds;
    emit timingsChanged();
}

void ViewSupport::setShortAnimationMs(int milliseconds) {
    if (milliseconds == shortAnimationMs_) return;
    shortAnimationMs_ = milliseconds;
    emit timingsChanged();
}

QVariantList ViewSupport::catalogue() const {
    QVariantList models;
    for (const ComposerModel& model : ComposerModels::all()) {
        models.append(QVariantMap{{"id", QString::fromStdString(model.id)}, {"name", QString::fromStdString(model.name)}});
    }
    return models;
}

QString ViewSupport::fixedFontFamily() const { return QFontDatabase::systemFont(QFontDatabase::FixedFont).family(); }

QString ViewSupport::compactCount(double value) const {
    // Non-finite input becomes 0, and everything else is clamped inside the int64 range before the
    // cast, so 2.5e19 is formatted as 9.0e18, giving "9000000000000.0M". Fractions are truncated:
    // 1999.9 becomes 1999, then "2.0k".
    if (!std::isfinite(value)) value = 0;
    value = std::clamp(value, -9.0e18, 9.0e18);
    return QString::fromStdString(UsageFormat::compact(static_cast<std::int64_t>(value)));
}

QString ViewSupport::cost(double value) const { return QString::fromStdString(UsageFormat::cost(value)); }

void ViewSupport::copyText(const QString& text) const {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

QString ViewSupport::displayName(const QString& integrationID) const {
    auto id = AgentIntegration::fromRawValue(integrationID.toStdString());
    return id ? QString::fromUtf8(AgentIntegration::displayName(*id)) : integrationID;
}

QString ViewSupport::agentIconSource(const QString& integrationID, bool darkMode) const {
    auto id = AgentIntegration::fromRawValue(integrationID.toStdString());
    // An unknown id is refused before any file search, so arbitrary text never reaches the
    // resource lookup.
    if (!id) return {};
    std::string base = AgentIntegration::rawValue(*id);
    std::vector<std::filesystem::path> roots = resourceRoots();
    // A dark file that exists decides alone, even when it cannot be decoded.
    std::vector<std::string> names;
    if (darkMode) names.push_back(base + "-dark");
    names.push_back(base);
    // In dark mode the order is <id>-dark.png, <id>-dark.svg, <id>.png, <id>.svg. The first file
    // found ends the search, and if it does not decode the result is "" without trying the rest.
    for (const std::string& name : names) {
        for (const char* extension : {"png", "svg"}) {
            std::optional<std::filesystem::path> file = RelaydenResources::url(name, extension, roots);
            if (!file) continue;
            if (RelaydenResources::image(name, extension, roots).isNull()) return {};
            return QUrl::fromLocalFile(QString::fromStdString(file->string())).toString();
        }
    }
    return {};
}

void ViewSupport::schedule(int milliseconds, QObject* context, const QJSValue& callback) {
    if (!callback.isCallable()) return;
    // The callback is a value of this engine: it must not outlive the engine.
    scheduler_->schedule(milliseconds, context ? context : this, [callback]() mutable { callback.call(); });
}

void ViewSupport::setScheduler(std::shared_ptr<ViewScheduler> scheduler) {
    scheduler_ = scheduler ? std::move(scheduler) : std::make_shared<TimerScheduler>();
}

void ViewSupport::setResourceRoots(std::vector<std::filesystem::path> roots) { resourceRoots_ = std::move(roots); }

std::vector<std::filesystem::path> ViewSupport::resourceRoots() const {
    // The roots are worked out on each lookup, so every icon search sees the current default
    // folders unless roots were set.
    return resourceRoots_ ? *resourceRoots_ : RelaydenResources::defaultSearchRoots();
}

}  // namespace relayden
