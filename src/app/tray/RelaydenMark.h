#pragma once
// The application's mark and the tray icon drawn from it. The mark lives in a
// 150 x 150 design square with its origin at the top-left and y growing
// downwards, the same orientation as Qt's painter, so it is drawn unflipped.

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPainterPath>

namespace relayden {

// The mark's outline: three closed subpaths (a chevron of straight lines and two
// waves of curves), filled with the non-zero rule.
QPainterPath relaydenMarkPath();

struct MarkStyle {
    QColor fill;
    // Drawn under the fill as a rim, so the mark reads on dark and light panels
    // alike (Linux trays do not tint a template image to suit the panel).
    QColor rim;
    // Rim width as a share of the drawing square's side; 0 draws none.
    qreal rimShare = 0;
};

// The tray mark: light with a dark rim.
MarkStyle trayMarkStyle();

// A square transparent image of the given side in pixels, the path scaled from
// its 150-unit design square into the image inset by 9 % on every side.
QImage renderMark(const QPainterPath& path, int pixels, const MarkStyle& style);

// The tray icon, the mark in trayMarkStyle() at the sizes panels ask for.
QIcon trayIcon();

}  // namespace relayden
