// The endpoint panel: addresses from the model's port, the copy control's
// clipboard text and its confirmation time.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include "AppModelFakes.h"
#include "ViewHarness.h"

using namespace relayden;
using namespace relayden::testing;

namespace {

// The four addresses the panel shows, read back in the order root, chat, responses, models.
struct Rows {
    QString root, chat, responses, models;
};

// Reads each row's value property by object name; the order of the braced list must match the
// field order of Rows.
Rows rowValues(ViewHarness& views) {
    auto value = [&](const char* row) { return views.find(row)->property("value").toString(); };
    return {value("endpointRoot"), value("endpointChat"), value("endpointResponses"), value("endpointModels")};
}

// Loads the panel at 620 wide with the model bound to its model property; callers assert the
// returned root is non-null before searching it.
QQuickItem* loadPanel(ViewHarness& views, RelaydenAppModel& model) {
    return views.load("EndpointPanel", {{"model", QVariant::fromValue(&model)}}, 620);
}

QString base(std::uint16_t port) { return QStringLiteral("http://127.0.0.1:%1/v1").arg(port); }

}  // namespace

// Per the fixture's note the stored port is busy, so starting the server is expected to land on
// the next port, the first listed plus one, and every row and the status line must follow that
// change.
TEST(EndpointPanel, RowsFollowThePort) {
    ModelFixture model(KeySetup::inlineKey, {}, 1);  // the stored port is busy
    ViewHarness views;
    ASSERT_TRUE(loadPanel(views, *model));
    auto expectRows = [&](std::uint16_t port) {
        Rows rows = rowValues(views);
        EXPECT_EQ(rows.root, base(port));
        EXPECT_EQ(rows.chat, base(port) + "/chat/completions");
        EXPECT_EQ(rows.responses, base(port) + "/responses");
        EXPECT_EQ(rows.models, base(port) + "/models");
        // The shown text is the value itself.
        EXPECT_EQ(views.findIn(views.find("endpointModels"), "endpointValue")->property("text").toString(), rows.models);
    };
    // Before the server starts, the rows show the first of the fixture's ports.
    expectRows(model.ports.first());
    model->startServer(false, false);
    ASSERT_EQ(model->port(), model.ports.first() + 1);
    expectRows(model->port());
    EXPECT_EQ(views.find("endpointStatus")->property("text").toString(), model->statusText());
    EXPECT_TRUE(model->statusText().contains(base(model->port())));
}

TEST(CopyEndpointControl, PutsExactlyTheRowsTextOnTheClipboard) {
    ModelFixture model(KeySetup::none);
    ViewHarness views;
    ASSERT_TRUE(loadPanel(views, *model));
    for (const char* row : {"endpointRoot", "endpointChat", "endpointResponses", "endpointModels"}) {
        // Overwritten before each click so that a click which wrote nothing, or left the previous
        // row's text, fails the comparison.
        QGuiApplication::clipboard()->setText("something the user copied before");
        QQuickItem* control = views.findIn(views.find(row), "copyControl");
        views.click(control);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), views.find(row)->property("value").toString()) << row;
    }
    // endpointModels is clicked last, so its address is what remains.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), base(model->port()) + "/models");
}

// The numbers imply a default confirmation of 1200 ms: the first copy at 0 ms schedules a reset at
// 1200, the second at 1000 schedules one at 2200, so at 1200 the older reset must leave copied set
// and only at 2200 does it clear.
TEST(CopyEndpointControl, ConfirmationLastsUntilItsTimeAfterTheLatestCopy) {
    ModelFixture model(KeySetup::none);
    ViewHarness views;
    ASSERT_TRUE(loadPanel(views, *model));
    QQuickItem* control = views.findIn(views.find("endpointChat"), "copyControl");
    auto copied = [&] { return control->property("copied").toBool(); };
    auto tip = [&] { return control->property("toolTipText").toString(); };
    EXPECT_FALSE(copied());
    EXPECT_EQ(tip(), "Copy");
    views.savePNG("endpoint-panel");

    views.click(control);
    EXPECT_TRUE(copied());
    EXPECT_EQ(tip(), "Copied");
    EXPECT_TRUE(views.findIn(control, "copiedGlyph")->isVisible());
    EXPECT_FALSE(views.findIn(control, "copyGlyph")->isVisible());
    views.savePNG("endpoint-panel-copied");

    views.clock().advance(1000);
    views.click(control);  // a second copy 1.0 s after the first
    // Each copy bumps the generation, which reaches 2 here; the reset scheduled under generation 1
    // is the one that must then do nothing.
    EXPECT_EQ(control->property("copyGeneration").toInt(), 2);
    views.clock().advance(200);  // the first copy's reset runs now and must do nothing
    EXPECT_TRUE(copied());
    views.clock().advance(999);
    EXPECT_TRUE(copied());
    views.clock().advance(1);  // 2.2 s after the first copy
    EXPECT_FALSE(copied());
    EXPECT_EQ(tip(), "Copy");
    // No reset is left waiting once the latest one has run.
    EXPECT_EQ(views.clock().pending(), 0u);
}

// With the time set to 300 ms before loading, the state holds at 299 and ends exactly at 300.
TEST(CopyEndpointControl, UsesTheInjectedConfirmationTime) {
    ModelFixture model(KeySetup::none);
    ViewHarness views;
    views.support().setCopyConfirmationMs(300);
    ASSERT_TRUE(loadPanel(views, *model));
    QQuickItem* control = views.findIn(views.find("endpointRoot"), "copyControl");
    views.click(control);
    views.clock().advance(299);
    EXPECT_TRUE(control->property("copied").toBool());
    views.clock().advance(1);
    EXPECT_FALSE(control->property("copied").toBool());
}

// A click leaves exactly one reset scheduled; after the root item is deleted, advancing well past
// the confirmation time must run that reset without touching the deleted control and leave nothing
// pending.
TEST(CopyEndpointControl, AResetAfterTheControlIsGoneDoesNothing) {
    ModelFixture model(KeySetup::none);
    ViewHarness views;
    ASSERT_TRUE(loadPanel(views, *model));
    views.click(views.findIn(views.find("endpointRoot"), "copyControl"));
    ASSERT_EQ(views.clock().pending(), 1u);
    delete views.root();
    views.clock().advance(5000);
    EXPECT_EQ(views.clock().pending(), 0u);
}

// With no injected scheduler the real timer runs, so the time is cut to 30 ms and the test polls
// until copied turns false instead of advancing a clock.
TEST(CopyEndpointControl, RealTimerEndsTheConfirmation) {
    ModelFixture model(KeySetup::none);
    ViewHarness views;
    views.support().setScheduler(nullptr);  // the application's own timer
    views.support().setCopyConfirmationMs(30);
    ASSERT_TRUE(loadPanel(views, *model));
    QQuickItem* control = views.findIn(views.find("endpointRoot"), "copyControl");
    views.click(control);
    EXPECT_TRUE(control->property("copied").toBool());
    EXPECT_TRUE(ViewHarness::waitUntil([&] { return !control->property("copied").toBool(); }));
}
