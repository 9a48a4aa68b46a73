/*
 * Builds the mark as a vector path in 150-unit design coordinates and rasterises it into square
 * images, which trayIcon gathers into one icon at several pixel sizes. renderMark first draws the
 * optional rim as a wide stroke plus fill, then the plain fill on top, so the rim shows only as a
 * border around the shapes.
 */
#include "app/tray/RelaydenMark.h"

#include <QPainter>
#include <QPainterPathStroker>

namespace relayden {

QPainterPath relaydenMarkPath() {
    QPainterPath path;
    // Winding fill keeps any area covered by two subpaths filled, where the odd-even rule would
    // leave it empty.
    path.setFillRule(Qt::WindingFill);
    // The relay: a chevron pointing right.
    path.moveTo(16, 36);
    path.lineTo(36, 36);
    path.lineTo(72, 75);
    path.lineTo(36, 114);
    path.lineTo(16, 114);
    path.lineTo(52, 75);
    path.closeSubpath();
    // The tide: two waves, the upper one shorter.
    path.moveTo(70, 54);
    path.cubicTo(84, 38, 104, 38, 118, 54);
    path.cubicTo(124, 61, 128, 63, 136, 63);
    path.lineTo(136, 82);
    path.cubicTo(124, 82, 115, 78, 107, 70);
    path.cubicTo(97, 60, 90, 60, 81, 70);
    path.closeSubpath();
    path.moveTo(62, 96);
    path.cubicTo(80, 78, 104, 78, 120, 96);
    path.cubicTo(125, 102, 129, 104, 136, 104);
    path.lineTo(136, 123);
    path.cubicTo(124, 123, 115, 119, 107, 111);
    path.cubicTo(96, 99, 86, 99, 73, 112);
    path.closeSubpath();
    return path;
}

MarkStyle trayMarkStyle() { return MarkStyle{QColor(0xf4, 0xf4, 0xf4), QColor(0x18, 0x18, 0x18, 235), 0.05}; }

QImage renderMark(const QPainterPath& path, int pixels, const MarkStyle& style) {
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Nothing is painted for a side of zero or less.
    if (pixels <= 0) return image;
    // For example, at 32 pixels the inset is 2.88 and the side 26.24, so one design unit is about
    // 0.175 pixels.
    const qreal inset = pixels * 0.09;
    const qreal side = pixels - 2 * inset;

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(inset, inset);
    painter.scale(side / 150.0, side / 150.0);
    if (style.rimShare > 0 && style.rim.alpha() > 0) {
        // The rim is stroked in design units: a share of the 150-unit side.
        QPen pen(style.rim, 2 * style.rimShare * 150.0);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(style.rim);
        painter.drawPath(path);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(style.fill);
    painter.drawPath(path);
    return image;
}

QIcon trayIcon() {
    QIcon icon;
    const MarkStyle style = trayMarkStyle();
    for (int pixels : {16, 22, 24, 32, 48, 64, 72}) icon.addPixmap(QPixmap::fromImage(renderMark(relaydenMarkPath(), pixels, style)));
    return icon;
}

}  // namespace relayden
