// The endpoint panel: addresses from the model's port, the copy control's
// clipboard text and its confirmation time.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include "FakeAppModel.h"
#include "ViewHarness.h"

using namespace relayden::testing;

namespace {

struct Rows {
    QString root, chat, responses, models;
};

Rows rowValues(ViewHarness& views) {
    auto value = [&](const char* row) { return views.find(row)->property("value").toString(); };
    return {value("endpointRoot"), value("endpointChat"), value("endpointResponses"), value("endpointModels")};
}

QQuickItem* loadPanel(ViewHarness& views, FakeAppModel& model) {
    return views.load("EndpointPanel", {{"model", QVariant::fromValue<QObject*>(&model)}}, 620);
}

}  // namespace

TEST(EndpointPanel, RowsFollowThePort) {
    FakeAppModel model;
    model.setStatusText("Listening on http://127.0.0.1:8787/v1");
    ViewHarness views;
    ASSERT_TRUE(loadPanel(views, model));
    for (int port : {8787, 8788, 1, 65535}) {
        model.setPort(port);
        QString base = QStringLiteral("http://127.0.0.1:%1/v1").arg(port);
        Rows rows = rowValues(views);
        EXPECT_EQ(rows.root, base);
        EXPECT_EQ(rows.chat, base + "/chat/completions");
        EXPECT_EQ(rows.responses, base + "/responses");
        EXPECT_EQ(rows.models, base + "/models");
        // The shown text is the value itself.
        EXPECT_EQ(views.findIn(views.find("endpointModels"), "endpointValue")->property("text").toString(), rows.models);
    }
    model.setStatusText("Port 8787 was busy; listening on http://127.0.0.1:8788/v1");
    EXPECT_EQ(views.find("endpointStatus")->property("text").toString(), model.statusText());
}

TEST(CopyEndpointControl, PutsExactlyTheRowsTextOnTheClipboard) {
    FakeAppModel model;
    model.setPort(9100);
    ViewHarness views;
    ASSERT_TRUE(loadPanel(views, model));
    for (const char* row : {"endpointRoot", "endpointChat", "endpointResponses", "endpointModels"}) {
        QGuiApplication::clipboard()->setText("something the user copied before");
        QQuickItem* control = views.findIn(views.find(row), "copyControl");
        views.click(control);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), views.find(row)->property("value").toString()) << row;
    }
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "http://127.0.0.1:9100/v1/models");
}

TEST(CopyEndpointControl, ConfirmationLastsUntilItsTimeAfterTheLatestCopy) {
    FakeAppModel model;
    ViewHarness views;
    ASSERT_TRUE(loadPanel(views, model));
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
    EXPECT_EQ(control->property("copyGeneration").toInt(), 2);
    views.clock().advance(200);  // the first copy's reset runs now and must do nothing
    EXPECT_TRUE(copied());
    views.clock().advance(999);
    EXPECT_TRUE(copied());
    views.clock().advance(1);  // 2.2 s after the first copy
    EXPECT_FALSE(copied());
    EXPECT_EQ(tip(), "Copy");
    EXPECT_EQ(views.clock().pending(), 0u);
}

TEST(CopyEndpointControl, UsesTheInjectedConfirmationTime) {
    FakeAppModel model;
    ViewHarness views;
    views.support().setCopyConfirmationMs(300);
    ASSERT_TRUE(loadPanel(views, model));
    QQuickItem* control = views.findIn(views.find("endpointRoot"), "copyControl");
    views.click(control);
    views.clock().advance(299);
    EXPECT_TRUE(control->property("copied").toBool());
    views.clock().advance(1);
    EXPECT_FALSE(control->property("copied").toBool());
}

TEST(CopyEndpointControl, AResetAfterTheControlIsGoneDoesNothing) {
    FakeAppModel model;
    ViewHarness views;
    ASSERT_TRUE(loadPanel(views, model));
    views.click(views.findIn(views.find("endpointRoot"), "copyControl"));
    ASSERT_EQ(views.clock().pending(), 1u);
    delete views.root();
    views.clock().advance(5000);
    EXPECT_EQ(views.clock().pending(), 0u);
}

TEST(CopyEndpointControl, RealTimerEndsTheConfirmation) {
    FakeAppModel model;
    ViewHarness views;
    views.support().setScheduler(nullptr);  // the application's own timer
    views.support().setCopyConfirmationMs(30);
    ASSERT_TRUE(loadPanel(views, model));
    QQuickItem* control = views.findIn(views.find("endpointRoot"), "copyControl");
    views.click(control);
    EXPECT_TRUE(control->property("copied").toBool());
    EXPECT_TRUE(ViewHarness::waitUntil([&] { return !control->property("copied").toBool(); }));
}
