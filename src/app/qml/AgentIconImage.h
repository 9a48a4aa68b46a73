#pragma once
// An agent's icon file drawn into the item, scaled to fit with its aspect kept.
// Decoded here rather than through Image, so an undecodable file is known at
// once (loaded false) and no pixmap cache outlives the window.

#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace relayden {

class AgentIconImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY sourceChanged)

public:
    explicit AgentIconImage(QQuickItem* parent = nullptr);

    QString source() const { return source_; }
    void setSource(const QString& source);
    bool loaded() const { return !image_.isNull(); }

    void paint(QPainter* painter) override;

signals:
    void sourceChanged();

private:
    QString source_;
    QImage image_;
};

}  // namespace relayden
