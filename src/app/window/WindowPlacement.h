#pragma once
// Where the main window goes on its screen: the whole frame, title bar included,
// inside the screen's available area, centred there. Where the area is smaller than
// the window would be (a small screen at 200 % scale), the window is made smaller
// than its content, which scrolls, and so is its minimum size.

#include <QMargins>
#include <QRect>
#include <QSize>

namespace relayden {

struct WindowPlacement {
    QRect frame;       // the window with its frame, in the screen's coordinates
    QSize contentSize; // the window without its frame
    QSize minimumSize; // the window's minimum without its frame

    static WindowPlacement within(const QRect& available, QSize preferred, QSize minimum, const QMargins& frame);
};

}  // namespace relayden
