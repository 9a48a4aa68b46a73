/*
 * Fetches a small JSON feed giving a version and an https page, compares that version with the
 * running one and reports through finished. checking_ allows one fetch at a time, and report is
 * the one place that clears it. Each branch of the reply's finished handler ends in a report.
 */
#include "app/ui/UpdateCheck.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QStringList>

#include "app/model/AppTexts.h"

namespace relayden {

namespace {

// "1.2.10" -> {1, 2, 10}; nullopt unless dot-separated decimal numbers.
std::optional<QList<int>> versionParts(const QString& version) {
    QList<int> parts;
    const QStringList pieces = version.trimmed().split(QLatin1Char('.'));
    for (const QString& piece : pieces) {
        bool ok = false;
        int value = piece.toInt(&ok);
        // Rejects empty pieces ("" or "1..2"), negative values and pieces not starting with a
        // digit, such as "+1".
        if (!ok || value < 0 || piece.isEmpty() || !piece.front().isDigit()) return std::nullopt;
        parts.append(value);
    }
    return parts;
}

}  // namespace

UpdateCheck::UpdateCheck(QUrl feed, QString currentVersion, QObject* parent)
    : QObject(parent), feed_(std::move(feed)), currentVersion_(std::move(currentVersion)) {}

QString UpdateCheck::menuTitle() const {
    return configured() ? QString::fromUtf8(AppTexts::checkForUpdates)
                        : QString::fromUtf8(AppTexts::checkForUpdatesUnconfigured);
}

int UpdateCheck::compareVersions(const QString& a, const QString& b) {
    // An unreadable version compares as an empty list, that is, as all zeros.
    auto left = versionParts(a).value_or(QList<int>{});
    auto right = versionParts(b).value_or(QList<int>{});
    // Missing parts count as 0: "1.2" equals "1.2.0", and "1.2.10" beats "1.2.9" since 10 > 9.
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        int l = i < left.size() ? left[i] : 0;
        int r = i < right.size() ? right[i] : 0;
        if (l != r) return l < r ? -1 : 1;
    }
    return 0;
}

std::optional<UpdateCheck::Feed> UpdateCheck::parseFeed(const QByteArray& bytes) {
    QJsonParseError error{};
    QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    QJsonObject object = document.object();
    QString version = object.value(QStringLiteral("version")).toString();
    QUrl page(object.value(QStringLiteral("url")).toString(), QUrl::StrictMode);
    // A missing version reads as an empty string and fails versionParts; the page must be a valid
    // https address with a host.
    if (!versionParts(version) || !page.isValid() || page.scheme() != QStringLiteral("https") || page.host().isEmpty()) {
        return std::nullopt;
    }
    return Feed{version.trimmed(), page};
}

void UpdateCheck::check() {
    if (checking_) return;
    if (!configured()) {
        report(Outcome::Failed, QString::fromUtf8(AppTexts::updateFeedNotConfigured));
        return;
    }
    checking_ = true;
    Q_EMIT checkingChanged();
    // Made on the first check and reused after.
    if (!network_) network_ = new QNetworkAccessManager(this);
    QNetworkRequest request(feed_);
    // Refuses redirects that lower security, such as from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(15000);
    if (!extraCertificates_.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Added to the default authorities, not in place of them.
        tls.addCaCertificates(extraCertificates_);
        request.setSslConfiguration(tls);
    }
    QNetworkReply* reply = network_->get(request);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        // Aborting ends the reply with an error, so the finished handler reports a failure.
        if (received > feedSizeLimit) reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        // Scheduled first, so every branch below frees the reply.
        reply->deleteLater();
        QString prefix = QString::fromUtf8(AppTexts::couldNotCheckForUpdates);
        if (reply->error() != QNetworkReply::NoError) {
            report(Outcome::Failed, prefix + reply->errorString());
            return;
        }
        QByteArray bytes = reply->readAll();
        // The size is checked again on the whole body before parsing.
        auto feed = bytes.size() <= feedSizeLimit ? parseFeed(bytes) : std::nullopt;
        if (!feed) {
            report(Outcome::Failed, prefix + QString::fromUtf8(AppTexts::updateFeedUnreadable));
        } else if (compareVersions(feed->version, currentVersion_) > 0) {
            report(Outcome::NewerAvailable, QString::fromStdString(AppTexts::newerVersionAvailable(feed->version.toStdString())),
                   feed->page);
        } else {
            report(Outcome::UpToDate, QString::fromStdString(AppTexts::upToDate(currentVersion_.toStdString())));
        }
    });
}

void UpdateCheck::report(Outcome outcome, const QString& message, const QUrl& page) {
    // checking_ is cleared before finished goes out, so a slot may start the next check; the
    // unconfigured path never set it and sends no checkingChanged.
    if (checking_) {
        checking_ = false;
        Q_EMIT checkingChanged();
    }
    Q_EMIT finished(outcome, message, page);
}

}  // namespace relayden
