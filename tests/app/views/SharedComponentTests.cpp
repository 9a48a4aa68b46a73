// The pill button, the notice banner, the glass panel and the bridge notice.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "ViewHarness.h"

using namespace relayden::testing;

namespace {

// Three pills share the Row's presses counter and add different amounts (1, 100 and 1000), so one
// total shows which action ran: 0 means none did and 1 means only the enabled pill. The third pill
// is enabled itself but sits in a disabled Item, which tests disabling inherited from a parent.
// That Item takes the pill's size so the Row lays it out.
const char* kPills =
    "import QtQuick\n"
    "import Relayden.Views\n"
    "Row {\n"
    "  spacing: 12\n"
    "  property int presses: 0\n"
    "  property alias disabledPill: off\n"
    "  PillActionButton { objectName: 'enabledPill'; title: 'Install'; onAction: parent.presses += 1 }\n"
    "  PillActionButton { id: off; objectName: 'disabledPill'; title: 'Installed'; enabled: false; onAction: parent.presses += 100 }\n"
    "  Item { enabled: false; width: inner.width; height: inner.height\n"
    "    PillActionButton { id: inner; objectName: 'pillInDisabledParent'; title: 'Unavailable'; onAction: parent.parent.presses += 1000 } }\n"
    "}\n";

}  // namespace

TEST(PillActionButton, EnabledPillHighlightsUnderThePointerAndRunsItsAction) {
    ViewHarness views;
    // Every test loads a fresh copy at width 360, so presses starts at 0 in each.
    QQuickItem* row = views.loadText(kPills, {}, 360);
    ASSERT_TRUE(row);
    QQuickItem* pill = views.find("enabledPill");
    // At rest the enabled pill expects background opacity 0.08 and full item opacity. The hover
    // check below expects 0.12, so a change from the resting value is what it proves.
    EXPECT_DOUBLE_EQ(pill->property("backgroundOpacity").toDouble(), 0.08);
    EXPECT_DOUBLE_EQ(pill->opacity(), 1.0);
    views.savePNG("pills");

    views.hover(pill);
    EXPECT_TRUE(pill->property("isHovering").toBool());
    EXPECT_DOUBLE_EQ(pill->property("backgroundOpacity").toDouble(), 0.12);
    // backgroundOpacity is read once, but shownBackgroundOpacity is polled with waitUntil because
    // the drawn value may reach 0.12 only after events have run.
    EXPECT_TRUE(ViewHarness::waitUntil([&] { return pill->property("shownBackgroundOpacity").toDouble() == 0.12; }));
    views.savePNG("pills-hover");

    // The harness clicks at the pill's centre, so presses goes from 0 to 1. A press reaching
    // either disabled pill would add 100 or 1000.
    views.click(pill);
    EXPECT_EQ(row->property("presses").toInt(), 1);
    // moveAway puts the pointer at window point (1,1), in the margin outside the Row, so hover
    // must end and the background must return to 0.08.
    views.moveAway();
    EXPECT_FALSE(pill->property("isHovering").toBool());
    EXPECT_DOUBLE_EQ(pill->property("backgroundOpacity").toDouble(), 0.08);
}

TEST(PillActionButton, DisabledPillIgnoresClicksAndHover) {
    ViewHarness views;
    QQuickItem* row = views.loadText(kPills, {}, 360);
    ASSERT_TRUE(row);
    // The directly disabled pill and the pill disabled through its parent must behave alike. The
    // name is streamed into each failure so the report says which one broke.
    for (const char* name : {"disabledPill", "pillInDisabledParent"}) {
        QQuickItem* pill = views.find(name);
        EXPECT_FALSE(pill->isEnabled()) << name;
        // Disabled pills expect item opacity 0.88 and background 0.075, which differ from the
        // enabled pill's 1.0 and 0.08.
        EXPECT_DOUBLE_EQ(pill->opacity(), 0.88) << name;
        views.hover(pill);
        EXPECT_FALSE(pill->property("isHovering").toBool()) << name;
        EXPECT_DOUBLE_EQ(pill->property("backgroundOpacity").toDouble(), 0.075) << name;
        views.click(pill);
        // presses must stay 0 after every pass. Because the amounts differ, a nonzero total would
        // show which pill reacted.
        EXPECT_EQ(row->property("presses").toInt(), 0) << name;
    }
}

TEST(PillActionButton, ClicksOutsideTheCapsuleDoNotCount) {
    ViewHarness views;
    QQuickItem* row = views.loadText(kPills, {}, 360);
    ASSERT_TRUE(row);
    QQuickItem* pill = views.find("enabledPill");
    // The bounding box's corner lies outside the rounded end.
    QPoint corner = pill->mapToScene(QPointF(1, 1)).toPoint();
    // The click goes straight to the window at that scene point, because views.click always aims
    // at an item's centre.
    QTest::mouseClick(&views.window(), Qt::LeftButton, Qt::NoModifier, corner);
    EXPECT_EQ(row->property("presses").toInt(), 0);
}

TEST(PillActionButton, BecomingDisabledUnderThePointerDropsTheHighlight) {
    ViewHarness views;
    QQuickItem* row = views.loadText(kPills, {}, 360);
    ASSERT_TRUE(row);
    QQuickItem* pill = views.find("enabledPill");
    views.hover(pill);
    ASSERT_TRUE(pill->property("isHovering").toBool());
    // The pointer stays where it is, so no mouse event follows. isHovering must therefore drop
    // because of the enabled change alone.
    pill->setEnabled(false);
    EXPECT_FALSE(pill->property("isHovering").toBool());
    EXPECT_DOUBLE_EQ(pill->property("backgroundOpacity").toDouble(), 0.075);
}

TEST(AppNoticeBanner, EachPressOfCloseDismissesOnceAndNeverByItself) {
    ViewHarness views;
    QQuickItem* banner = views.load("AppNoticeBanner",
                                    {{"title", "Could not start"},
                                     {"message", "Could not listen on 127.0.0.1:8787: Address already in use. "
                                                 "Every port from 8787 to 8806 was tried; close the program "
                                                 "that holds them or pick another port."}},
                                    520);
    ASSERT_TRUE(banner);
    // The spy counts every dismiss emission. Counting repeated presses needs the close button to
    // stay in place and clickable after the first press.
    QSignalSpy dismissed(banner, SIGNAL(dismiss()));
    views.savePNG("notice-banner");

    QQuickItem* close = views.find("bannerDismiss");
    // The close button stays at the top while the message wraps onto several lines.
    QQuickItem* message = views.find("bannerMessage");
    // A height above 2 * 14 shows the message has wrapped. The next check then requires the close
    // button's top to lie less than 14 below the message's top, keeping it beside the first line.
    EXPECT_GT(message->height(), 2 * 14);
    EXPECT_LT(close->mapToItem(banner, QPointF(0, 0)).y(), message->mapToItem(banner, QPointF(0, 0)).y() + 14);

    views.click(close);
    EXPECT_EQ(dismissed.count(), 1);
    views.click(close);
    EXPECT_EQ(dismissed.count(), 2);
    // Hovering the banner and clicking its title must not emit dismiss, so the count stays at 2.
    views.hover(banner);
    views.click(views.find("bannerTitle"));
    EXPECT_EQ(dismissed.count(), 2);
    EXPECT_EQ(message->property("selectByMouse").toBool(), true);
}

TEST(GlassPanel, SpansTheFullWidthAroundNarrowContent) {
    ViewHarness views;
    QQuickItem* panel = views.loadText(
        "import QtQuick\nimport Relayden.Views\n"
        "GlassPanel { Text { objectName: 'content'; text: 'Narrow' } }\n",
        {}, 500);
    ASSERT_TRUE(panel);
    QQuickItem* content = views.find("content");
    // At width 500 the content sits at (16,16) and the panel is 32 taller than the content, which
    // is 16 on each side. For example, a 17-pixel Text gives a 49-pixel panel. The panel keeps the
    // full width although the text is narrow.
    EXPECT_EQ(panel->width(), 500);
    EXPECT_EQ(content->mapToItem(panel, QPointF(0, 0)), QPointF(16, 16));
    EXPECT_EQ(panel->height(), content->height() + 32);
    views.savePNG("glass-panel");
}

TEST(TransportSetupPanel, Renders) {
    ViewHarness views;
    // This checks only that the panel loads without properties and renders. savePNG fails the test
    // if nothing is drawn or the file cannot be written.
    ASSERT_TRUE(views.load("TransportSetupPanel", {}, 520));
    views.savePNG("transport-setup-panel");
}
