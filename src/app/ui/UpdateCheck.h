#pragma once
// "Check for Updates...": reads a small version feed over HTTPS (certificate
// checked) and tells whether a newer version exists, with a link to its page.
// It never downloads or runs anything else.
//
// The feed is JSON: {"version": "1.2.0", "url": "https://.../release-page"}.

#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;

namespace relayden {

class UpdateCheck : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool configured READ configured CONSTANT)
    Q_PROPERTY(bool checking READ checking NOTIFY checkingChanged)
    Q_PROPERTY(QString menuTitle READ menuTitle CONSTANT)
public:
    enum class Outcome { NewerAvailable, UpToDate, Failed };
    Q_ENUM(Outcome)

    struct Feed {
        QString version;
        QUrl page;
    };

    static constexpr qint64 feedSizeLimit = 64 * 1024;

    // An empty or non-HTTPS feed URL leaves the check unconfigured.
    UpdateCheck(QUrl feed, QString currentVersion, QObject* parent = nullptr);

    bool configured() const { return feed_.isValid() && feed_.scheme() == QStringLiteral("https"); }
    bool checking() const { return checking_; }
    QString menuTitle() const;
    // Certificates trusted besides the system's (tests serve the feed with their own).
    void addTrustedCertificates(const QList<QSslCertificate>& certificates) { extraCertificates_ += certificates; }

    Q_INVOKABLE void check();

    // Negative, zero or positive as dotted version a is older, equal or newer than b.
    static int compareVersions(const QString& a, const QString& b);
    static std::optional<Feed> parseFeed(const QByteArray& bytes);

Q_SIGNALS:
    void checkingChanged();
    // message is for the user; page is set when a newer version exists.
    void finished(Outcome outcome, const QString& message, const QUrl& page);

private:
    void report(Outcome outcome, const QString& message, const QUrl& page = {});

    QUrl feed_;
    QString currentVersion_;
    QList<QSslCertificate> extraCertificates_;
    QNetworkAccessManager* network_ = nullptr;
    bool checking_ = false;
};

}  // namespace relayden
