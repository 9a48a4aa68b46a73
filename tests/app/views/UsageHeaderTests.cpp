// The usage header's figures and the tray-mode toggle, under the comma-decimal
// locale the test program runs in.
#include <gtest/gtest.h>

#include <QLocale>
#include <QQmlProperty>

#include <clocale>
#include <cstdio>

#include "AppModelFakes.h"
#include "app/qml/UsageFormat.h"
#include "ViewHarness.h"

using namespace relayden;
using namespace relayden::testing;

namespace {

// The figures must not take the session's decimal comma; make sure there is one.
void expectCommaLocale() {
    // snprintf follows the C locale's LC_NUMERIC, so "1,5" proves the process runs with a decimal
    // comma. Without one, the point-only checks below would pass whatever the formatter did.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%.1f", 1.5);
    ASSERT_STREQ(buffer, "1,5") << "the test runs under a comma-decimal C locale (LC_ALL=de_DE.UTF-8, LOCPATH)";
    // Qt's default locale is checked as well, so a formatter following either the C locale or
    // QLocale would produce a comma.
    ASSERT_EQ(QLocale().decimalPoint(), QStringLiteral(","));
}

struct CountCase {
    long long value;
    const char* shown;
};
// Counts below 1000 show as whole numbers. From 1000 they show in thousands with one decimal and
// k, and from a million in millions with M. 1049 rounds to 1.0k and 1050 to 1.1k. 999999 shows
// 1000.0k, not 1.0M, so the unit follows the raw value. There is no unit above M, so 2500000000
// reads 2500.0M.
const CountCase kCounts[] = {
    {0, "0"},         {999, "999"},           {1000, "1.0k"},       {1500, "1.5k"}, {1049, "1.0k"},
    {1050, "1.1k"},   {999999, "1000.0k"},    {1000000, "1.0M"},    {1250000, "1.2M"}, {2500000000LL, "2500.0M"},
};

struct CostCase {
    double value;
    const char* shown;
};
// Zero shows as $0. Values below 0.01 get four decimals, so 0.00001 shows as $0.0000. From 0.01 up
// there are two decimals and no thousands grouping, so 1234567.891 reads $1234567.89.
const CostCase kCosts[] = {
    {0, "$0"},          {0.0042, "$0.0042"}, {0.0099, "$0.0099"},      {0.00001, "$0.0000"},
    {0.01, "$0.01"},    {0.5, "$0.50"},      {1234.5, "$1234.50"},     {1234567.891, "$1234567.89"},
};

// A model that has counted one request with these figures.
std::unique_ptr<ModelFixture> modelWithUsage(long long tokens, double cost) {
    // The same tokens value fills the first three usage fields, so the In, Out and Cached figures
    // all show the same number.
    auto model = std::make_unique<ModelFixture>(KeySetup::none);
    (*model)->recordRequest(LocalAPIRequestEvent{"POST", "/v1/chat/completions", 200, 5, false,
                                                 LocalAPIUsage{tokens, tokens, tokens, cost}, {}});
    return model;
}

QString metricValue(ViewHarness& views, const char* metric) {
    // Each metric has a child named metricValue, so the search is limited to the named metric.
    // find alone would return the first metricValue in the whole view.
    return views.findIn(views.find(metric), "metricValue")->property("text").toString();
}

}  // namespace

TEST(UsageFormat, CompactCountsUseAPointWhateverTheLocale) {
    expectCommaLocale();
    // The value is streamed into the failure message so a report names the case.
    for (const CountCase& c : kCounts) EXPECT_EQ(UsageFormat::compact(c.value), c.shown) << c.value;
}

TEST(UsageFormat, CostsUseAPointWhateverTheLocale) {
    expectCommaLocale();
    for (const CostCase& c : kCosts) EXPECT_EQ(UsageFormat::cost(c.value), c.shown) << c.value;
}

TEST(UsageSummaryHeader, ShowsTheFourFiguresAsFormatted) {
    expectCommaLocale();
    // Every model is kept until the test ends, so none is destroyed while the header may still be
    // bound to it.
    std::vector<std::unique_ptr<ModelFixture>> models;
    models.push_back(std::make_unique<ModelFixture>(KeySetup::none));
    ViewHarness views;
    QQuickItem* header = views.loadText(
        "import QtQuick\nimport Relayden.Views\nUsageSummaryHeader { required property RelaydenAppModel appModel; "
        "activity: appModel.apiActivity }",
        {{"appModel", QVariant::fromValue(models.back()->model.get())}}, 260);
    ASSERT_TRUE(header);
    EXPECT_EQ(metricValue(views, "metricIn"), "0");
    EXPECT_EQ(metricValue(views, "metricCost"), "$0");
    views.savePNG("usage-header-empty");

    for (std::size_t i = 0; i < std::size(kCounts); ++i) {
        // Ten count cases pair with eight cost cases by index modulo 8, so the last two counts
        // reuse the first two costs. For example, i = 9 pairs 2500000000 with $0.
        const CostCase& cost = kCosts[i % std::size(kCosts)];
        models.push_back(modelWithUsage(kCounts[i].value, cost.value));
        // Replacing the root's appModel swaps the whole model, so each row is checked against a
        // model holding exactly one request.
        header->setProperty("appModel", QVariant::fromValue(models.back()->model.get()));
        EXPECT_EQ(metricValue(views, "metricIn"), kCounts[i].shown);
        EXPECT_EQ(metricValue(views, "metricOut"), kCounts[i].shown);
        EXPECT_EQ(metricValue(views, "metricCached"), kCounts[i].shown);
        EXPECT_EQ(metricValue(views, "metricCost"), cost.shown);
    }
    // Later requests add to the figures.
    (*models.back())->recordRequest(LocalAPIRequestEvent{"POST", "/v1/responses", 200, 5, true,
                                                         LocalAPIUsage{1, 0, 0, 0.0}, {}});
    // With 2500000000 + 1 input tokens the figure still reads 2500.0M, because the extra token
    // disappears in the one-decimal M form.
    EXPECT_EQ(metricValue(views, "metricIn"), "2500.0M");
    // This last model, with 1500 tokens and 0.0042, is bound only for the saved render, which
    // shows 1.5k and $0.0042.
    models.push_back(modelWithUsage(1500, 0.0042));
    header->setProperty("appModel", QVariant::fromValue(models.back()->model.get()));
    views.savePNG("usage-header");
}

namespace {

// The window's binding: the toggle shows the model's value and asks the model to change it.
const char* kBoundToggle =
    "import QtQuick\n"
    "import Relayden.Views\n"
    "MenuBarModeToggle {\n"
    "  required property RelaydenAppModel appModel\n"
    "  isOn: appModel.menuBarOnly\n"
    "  onToggled: (value) => appModel.setMenuBarOnly(value)\n"
    "}\n";

}  // namespace

TEST(MenuBarModeToggle, AsksTheModelAndFollowsIt) {
    // Each starting state gets a fresh model and harness, so the click is checked both turning the
    // mode on and turning it off.
    for (bool startOn : {false, true}) {
        ModelFixture model(KeySetup::none);
        model->setMenuBarOnly(startOn);
        // settle lets the model's pending store calls finish. Clearing saves afterwards leaves
        // only the save caused by the click to be counted.
        ASSERT_TRUE(settle(*model));
        model.fakes.store->saves.clear();
        ViewHarness views;
        QQuickItem* toggle = views.loadText(kBoundToggle, {{"appModel", QVariant::fromValue(model.model.get())}}, 110);
        ASSERT_TRUE(toggle);
        QQuickItem* knob = views.find("switchKnob");
        const qreal knobBefore = knob->x();

        // The click reaches the model only through onToggled. isOn follows through its binding to
        // appModel.menuBarOnly.
        views.click(toggle);

        EXPECT_EQ(model->menuBarOnly(), !startOn);
        ASSERT_TRUE(settle(*model));
        // Exactly one save is expected per click.
        ASSERT_EQ(model.fakes.store->saves.size(), 1u);
        EXPECT_EQ(model.fakes.store->saves[0].menuBarOnly, !startOn);
        EXPECT_EQ(toggle->property("isOn").toBool(), !startOn);
        EXPECT_EQ(views.find("menuBarSwitch")->property("isOn").toBool(), !startOn);
        EXPECT_EQ(toggle->property("accessibleValue").toString(), !startOn ? "on" : "off");
        // The knob's x is polled rather than read once, because it may move only after events have
        // run. Any change from its starting x passes.
        ASSERT_TRUE(ViewHarness::waitUntil([&] { return QQmlProperty::read(knob, "x").toReal() != knobBefore; }));

        // A change from elsewhere (the tray's Show Full App) moves it back: the binding holds.
        model->setMenuBarOnly(startOn);
        EXPECT_EQ(toggle->property("isOn").toBool(), startOn);
    }
}

TEST(MenuBarModeToggle, RendersOffAndOn) {
    ModelFixture model(KeySetup::none);
    ViewHarness views;
    ASSERT_TRUE(views.loadText(kBoundToggle, {{"appModel", QVariant::fromValue(model.model.get())}}, 110));
    // The toggle is rendered once off, then after the model turns the mode on. savePNG fits the
    // window again before it grabs.
    views.savePNG("menu-bar-toggle-off");
    model->setMenuBarOnly(true);
    views.savePNG("menu-bar-toggle-on");
}
