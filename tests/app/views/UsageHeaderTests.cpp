// The usage header's figures and the tray-mode toggle, under the comma-decimal
// locale the test program runs in.
#include <gtest/gtest.h>

#include <QLocale>
#include <QQmlProperty>

#include <clocale>
#include <cstdio>

#include "FakeAppModel.h"
#include "UsageFormat.h"
#include "ViewHarness.h"

using namespace relayden;
using namespace relayden::testing;

namespace {

// The figures must not take the session's decimal comma; make sure there is one.
void expectCommaLocale() {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%.1f", 1.5);
    ASSERT_STREQ(buffer, "1,5") << "the test runs under a comma-decimal C locale (LC_ALL=de_DE.UTF-8, LOCPATH)";
    ASSERT_EQ(QLocale().decimalPoint(), QStringLiteral(","));
}

struct CountCase {
    long long value;
    const char* shown;
};
const CountCase kCounts[] = {
    {0, "0"},         {999, "999"},           {1000, "1.0k"},       {1500, "1.5k"}, {1049, "1.0k"},
    {1050, "1.1k"},   {999999, "1000.0k"},    {1000000, "1.0M"},    {1250000, "1.2M"}, {2500000000LL, "2500.0M"},
};

struct CostCase {
    double value;
    const char* shown;
};
const CostCase kCosts[] = {
    {0, "$0"},          {0.0042, "$0.0042"}, {0.0099, "$0.0099"},      {0.00001, "$0.0000"},
    {0.01, "$0.01"},    {0.5, "$0.50"},      {1234.5, "$1234.50"},     {1234567.891, "$1234567.89"},
};

QString metricValue(ViewHarness& views, const char* metric) {
    return views.findIn(views.find(metric), "metricValue")->property("text").toString();
}

}  // namespace

TEST(UsageFormat, CompactCountsUseAPointWhateverTheLocale) {
    expectCommaLocale();
    for (const CountCase& c : kCounts) EXPECT_EQ(UsageFormat::compact(c.value), c.shown) << c.value;
}

TEST(UsageFormat, CostsUseAPointWhateverTheLocale) {
    expectCommaLocale();
    for (const CostCase& c : kCosts) EXPECT_EQ(UsageFormat::cost(c.value), c.shown) << c.value;
}

TEST(UsageSummaryHeader, ShowsTheFourFiguresAsFormatted) {
    expectCommaLocale();
    FakeAppModel model;
    ViewHarness views;
    ASSERT_TRUE(views.loadText("import QtQuick\nimport Relayden.Views\nUsageSummaryHeader { required property QtObject appModel; "
                               "activity: appModel.apiActivity }",
                               {{"appModel", QVariant::fromValue<QObject*>(&model)}}, 260));
    EXPECT_EQ(metricValue(views, "metricIn"), "0");
    EXPECT_EQ(metricValue(views, "metricCost"), "$0");
    views.savePNG("usage-header-empty");

    for (std::size_t i = 0; i < std::size(kCounts); ++i) {
        const CostCase& cost = kCosts[i % std::size(kCosts)];
        model.setActivity(kCounts[i].value, kCounts[i].value, kCounts[i].value, cost.value);
        EXPECT_EQ(metricValue(views, "metricIn"), kCounts[i].shown);
        EXPECT_EQ(metricValue(views, "metricOut"), kCounts[i].shown);
        EXPECT_EQ(metricValue(views, "metricCached"), kCounts[i].shown);
        EXPECT_EQ(metricValue(views, "metricCost"), cost.shown);
    }
    model.setActivity(1500, 999999, 0, 0.0042);
    views.savePNG("usage-header");
}

namespace {

// The window's binding: the toggle shows the model's value and asks the model to change it.
const char* kBoundToggle =
    "import QtQuick\n"
    "import Relayden.Views\n"
    "MenuBarModeToggle {\n"
    "  required property QtObject appModel\n"
    "  isOn: appModel.menuBarOnly\n"
    "  onToggled: (value) => appModel.setMenuBarOnly(value)\n"
    "}\n";

}  // namespace

TEST(MenuBarModeToggle, AsksTheModelAndMovesOnlyWhenTheModelChanged) {
    struct Case {
        bool startOn;
        bool refuses;
        bool endsOn;
    };
    const Case cases[] = {{false, false, true}, {true, false, false}, {false, true, false}, {true, true, true}};
    for (const Case& c : cases) {
        FakeAppModel model;
        model.setMenuBarOnlyState(c.startOn);
        model.refusesMenuBarOnly = c.refuses;
        ViewHarness views;
        QQuickItem* toggle = views.loadText(kBoundToggle, {{"appModel", QVariant::fromValue<QObject*>(&model)}}, 110);
        ASSERT_TRUE(toggle);
        QQuickItem* knob = views.find("switchKnob");
        const qreal knobBefore = knob->x();

        views.click(toggle);

        ASSERT_EQ(model.menuBarOnlyRequests, std::vector<bool>{!c.startOn});
        EXPECT_EQ(toggle->property("isOn").toBool(), c.endsOn);
        EXPECT_EQ(views.find("menuBarSwitch")->property("isOn").toBool(), c.endsOn);
        EXPECT_EQ(toggle->property("accessibleValue").toString(), c.endsOn ? "on" : "off");
        ASSERT_TRUE(ViewHarness::waitUntil([&] { return QQmlProperty::read(knob, "x").toReal() != knobBefore || c.refuses; }));
        if (c.refuses) EXPECT_EQ(knob->x(), knobBefore);
        else EXPECT_NE(knob->x(), knobBefore);
    }
}

TEST(MenuBarModeToggle, RendersOffAndOn) {
    FakeAppModel model;
    ViewHarness views;
    ASSERT_TRUE(views.loadText(kBoundToggle, {{"appModel", QVariant::fromValue<QObject*>(&model)}}, 110));
    views.savePNG("menu-bar-toggle-off");
    model.setMenuBarOnlyState(true);
    views.savePNG("menu-bar-toggle-on");
}
