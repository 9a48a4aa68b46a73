/*
 * Decodes a local icon file into an image whenever the source changes, and paints it centred in
 * the item, scaled to fit with its aspect kept. setSource clears the old image first, so a
 * non-local URL or a failed decode leaves a null image, which paint skips and loaded reports as
 * false.
 */
#include "app/qml/AgentIconImage.h"

#include <QImageReader>
#include <QPainter>
#include <QUrl>

namespace relayden {

AgentIconImage::AgentIconImage(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setMipmap(true);
}

void AgentIconImage::setSource(const QString& source) {
    if (source == source_) return;
    source_ = source;
    image_ = QImage();
    QUrl url(source);
    if (url.isLocalFile()) {
        QImageReader reader(url.toLocalFile());
        // Vector files are drawn at twice the item's size, for sharp edges on scaled screens.
        QSize wanted = (size().isEmpty() ? QSizeF(22, 22) : size()).toSize() * 2;
        // Only a reader that can scale while decoding and knows the file's size gets a scaled
        // size. For example, a 100x50 file in a 22x22 item is read at 44x22.
        if (reader.supportsOption(QImageIOHandler::ScaledSize) && reader.size().isValid()) {
            reader.setScaledSize(reader.size().scaled(wanted, Qt::KeepAspectRatio));
        }
        image_ = reader.read();
    }
    emit sourceChanged();
    update();
}

void AgentIconImage::paint(QPainter* painter) {
    if (image_.isNull()) return;
    QSizeF fitted = QSizeF(image_.size()).scaled(size(), Qt::KeepAspectRatio);
    QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, image_);
}

}  // namespace relayden
