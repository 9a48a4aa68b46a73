// Where the main window goes: its frame inside the screen's available area, smaller
// than it likes where the area is small.
#include <gtest/gtest.h>

#include "app/window/WindowPlacement.h"

using namespace relayden;

namespace {

struct PlacementCase {
    const char* screen;
    QRect available;
    QMargins frame;
    QRect placedFrame;
    QSize content;
    QSize minimum;
};

// The window likes 893 by 592 and needs 760 by 560 where it has the room.
const PlacementCase kCases[] = {
    {"1920x1080 at 100 %, a panel at the top", {0, 27, 1920, 1053}, {1, 30, 1, 5}, {512, 240, 895, 627}, {893, 592}, {760, 560}},
    {"nothing known of the frame yet", {0, 0, 1920, 1080}, {}, {513, 244, 893, 592}, {893, 592}, {760, 560}},
    {"1920x1080 at 200 %: 960x540, no panel", {0, 0, 960, 540}, {1, 30, 1, 5}, {32, 0, 895, 540}, {893, 505}, {760, 505}},
    {"1366x768 at 200 %, a panel on the left", {32, 0, 651, 384}, {1, 30, 1, 5}, {32, 0, 651, 384}, {649, 349}, {649, 349}},
    {"a screen to the right of another", {1920, 0, 1280, 1024}, {}, {2113, 216, 893, 592}, {893, 592}, {760, 560}},
};

}  // namespace

TEST(WindowPlacement, TheFrameStaysInsideTheAvailableAreaAndTheWindowShrinksToFit) {
    for (const PlacementCase& c : kCases) {
        SCOPED_TRACE(c.screen);
        const auto placed = WindowPlacement::within(c.available, {893, 592}, {760, 560}, c.frame);
        EXPECT_EQ(placed.frame, c.placedFrame);
        EXPECT_EQ(placed.contentSize, c.content);
        EXPECT_EQ(placed.minimumSize, c.minimum);
        EXPECT_TRUE(c.available.contains(placed.frame));
        EXPECT_EQ(placed.frame.size(), placed.contentSize.grownBy(c.frame));
    }
}
