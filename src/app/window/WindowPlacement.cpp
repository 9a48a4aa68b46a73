#include "app/window/WindowPlacement.h"

#include <algorithm>

namespace relayden {

WindowPlacement WindowPlacement::within(const QRect& available, QSize preferred, QSize minimum, const QMargins& frame) {
    const QSize decoration(frame.left() + frame.right(), frame.top() + frame.bottom());
    const QSize room = (available.size() - decoration).expandedTo(QSize(1, 1));
    const QSize content = preferred.boundedTo(room);
    QRect placed(QPoint(), content + decoration);
    placed.moveCenter(available.center());
    // Centring rounds; the frame's top-left corner stays inside the area whatever the rounding.
    placed.moveTopLeft(QPoint(std::max(placed.left(), available.left()), std::max(placed.top(), available.top())));
    return {placed, content, minimum.boundedTo(room)};
}

}  // namespace relayden
