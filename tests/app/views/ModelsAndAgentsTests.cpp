// The models grid and the agent rows: columns that fit, pills by state, the
// install call, and the icons with their fall-backs.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>

#include "AppModelFakes.h"
#include "ViewHarness.h"
#include "model/ComposerModels.h"

using namespace relayden;
using namespace relayden::testing;
namespace fs = std::filesystem;

// Worked limits from the formula: four columns need 4 * 142 + 3 * 8 = 592, so 592 gives four and
// 591 three; eight need 1192 and nine 1342, so 1200 gives eight; below 142, as at 80, there is
// still one column.
TEST(AvailableModelsPanel, AsManyColumnsOfTheMinimumWidthAsFit) {
    struct Case {
        qreal width;
        int columns;
    };
    // n columns need n * 142 + (n - 1) * 8.
    const Case cases[] = {{600, 4}, {592, 4}, {591, 3}, {442, 3}, {441, 2}, {292, 2}, {291, 1}, {142, 1}, {80, 1},
                          {742, 5}, {900, 6}, {1200, 8}};
    ViewHarness views;
    // Loaded with no properties at 600 wide; the widths below are then set on this same item.
    QQuickItem* panel = views.load("AvailableModelsPanel", {}, 600);
    ASSERT_TRUE(panel);
    views.savePNG("available-models");
    for (const Case& c : cases) {
        panel->setWidth(c.width);
        // The panel's computed count and the grid's columns must agree at each width.
        EXPECT_EQ(panel->property("columnCount").toInt(), c.columns) << c.width;
        QQuickItem* grid = views.find("modelGrid");
        EXPECT_EQ(grid->property("columns").toInt(), c.columns) << c.width;
    }
}

// At 600 wide there are four columns, so each cell is (600 - 3 * 8) / 4 = 144 wide and the six
// models fill one line and two cells of the next.
TEST(AvailableModelsPanel, CellsFillLinesInCatalogueOrder) {
    ViewHarness views;
    QQuickItem* panel = views.load("AvailableModelsPanel", {}, 600);
    ASSERT_TRUE(panel);
    const auto& catalogue = ComposerModels::all();
    // The index checks below assume exactly six models.
    ASSERT_EQ(catalogue.size(), 6u);
    std::vector<QPointF> places;
    for (const ComposerModel& model : catalogue) {
        QQuickItem* cell = views.find(QString::fromStdString("modelCell_" + model.id));
        ASSERT_TRUE(cell);
        // Positions are mapped into the panel so cells with different parents can be compared.
        places.push_back(cell->mapToItem(panel, QPointF(0, 0)));
        EXPECT_NEAR(cell->width(), (600 - 3 * 8) / 4.0, 0.01);
    }
    // Four on the first line, two on the second, left to right.
    for (int i = 1; i < 4; ++i) EXPECT_EQ(places[i].y(), places[0].y());
    for (int i = 1; i < 4; ++i) EXPECT_GT(places[i].x(), places[i - 1].x());
    EXPECT_GT(places[4].y(), places[0].y());
    EXPECT_EQ(places[4].x(), places[0].x());
    EXPECT_EQ(places[5].y(), places[4].y());
}

namespace {

// Builds a status with no config path; the other fields are passed as given.
AgentIntegrationStatus status(AgentIntegrationID id, bool installed, const std::string& detail, bool canInstall) {
    return AgentIntegrationStatus{id, installed, std::nullopt, detail, canInstall};
}

// Six rows in the order opencode, codex, vscode, cline, kilo, pi, one for each state the pills
// show; the two-column placement test depends on this order.
std::vector<AgentIntegrationStatus> windowRows() {
    return {
        status(AgentIntegrationID::opencode, true, "Provider installed", true),
        status(AgentIntegrationID::codex, false, "Provider needs update", true),
        status(AgentIntegrationID::vscode, false, "No VS Code family editor found", false),
        status(AgentIntegrationID::cline, false, "Not configured", true),
        status(AgentIntegrationID::kilo, false, "Provider found with a different local URL", true),
        status(AgentIntegrationID::pi, false, "Provider points at a hosted API", true),
    };
}

// The model with these rows from its provisioner.
struct AgentsModel : ModelFixture {
    AgentsModel(std::vector<AgentIntegrationStatus> rows, KeySetup key = KeySetup::inlineKey)
        : ModelFixture(key, {}, 0, std::move(rows)) {}
    // The provisioner's rows change and the model reads them again.
    void setRows(std::vector<AgentIntegrationStatus> rows) {
        fakes.provisioner->rows = std::move(rows);
        model->saveSettings();
    }
};

// Loads the agents panel bound to the model, 640 wide unless another width is given.
QQuickItem* loadAgents(ViewHarness& views, RelaydenAppModel& model, qreal width = 640) {
    return views.load("SimpleIntegrationsPanel", {{"model", QVariant::fromValue(&model)}}, width);
}

QColor textColour(QQuickItem* text) { return text->property("color").value<QColor>(); }

// Orange here means a hue from 30 to 40 degrees, saturation above 200 of 255 and full opacity; Qt
// gives hue -1 for greys, which fails the range.
bool isOrange(const QColor& c) { return c.hslHue() >= 30 && c.hslHue() <= 40 && c.hslSaturation() > 200 && c.alpha() == 255; }

}  // namespace

// The table implies an order of rules: installed gives Installed even with a needs-update detail,
// then canInstall false gives Unavailable even with that same detail, then an update detail gives
// Update with an orange detail line, and anything else gives Install. Each case runs with and
// without a key, and a pill is enabled only when the case allows it and a key is configured.
TEST(SimpleIntegrationsPanel, PillTitleAndStateFollowTheStatusAndTheKey) {
    struct Case {
        AgentIntegrationStatus status;
        const char* title;
        bool enabledWithKey;
        bool orangeDetail;
    };
    const Case cases[] = {
        {status(AgentIntegrationID::opencode, true, "Provider installed", true), "Installed", false, false},
        {status(AgentIntegrationID::codex, true, "Provider needs update", true), "Installed", false, false},
        {status(AgentIntegrationID::vscode, false, "No editor found", false), "Unavailable", false, false},
        {status(AgentIntegrationID::cline, false, "Provider needs update", false), "Unavailable", false, false},
        {status(AgentIntegrationID::kilo, false, "Provider needs update", true), "Update", true, true},
        {status(AgentIntegrationID::pi, false, "Provider found with a different local URL", true), "Update", true, true},
        {status(AgentIntegrationID::opencode, false, "Provider points at a hosted API", true), "Update", true, true},
        {status(AgentIntegrationID::codex, false, "Not configured", true), "Install", true, false},
    };
    for (bool keyConfigured : {true, false}) {
        for (const Case& c : cases) {
            // A new model and harness per case, so no row state carries over between cases.
            AgentsModel model({c.status}, keyConfigured ? KeySetup::inlineKey : KeySetup::none);
            ViewHarness views;
            ASSERT_TRUE(loadAgents(views, *model));
            std::string label = c.status.detail + (keyConfigured ? " with key" : " without key");
            QQuickItem* pill = views.find("integrationPill");
            EXPECT_EQ(pill->property("title").toString(), c.title) << label;
            EXPECT_EQ(pill->isEnabled(), c.enabledWithKey && keyConfigured) << label;
            QColor detail = textColour(views.find("integrationDetail"));
            EXPECT_EQ(isOrange(detail), c.orangeDetail) << label << " " << detail.name().toStdString();
            // The badge follows the installed flag, not the detail text.
            EXPECT_EQ(views.find("installedBadge")->isVisible(), c.status.installed) << label;
        }
    }
}

// Installing cline must also leave the server running; presses on the installed and unavailable
// rows must record nothing, and a later press on codex adds a second install in press order.
TEST(SimpleIntegrationsPanel, PressingAnEnabledPillInstallsThatAgentOnce) {
    AgentsModel model(windowRows());
    ViewHarness views;
    ASSERT_TRUE(loadAgents(views, *model));
    auto installed = [&] {
        std::vector<AgentIntegrationID> ids;
        for (const auto& done : model.fakes.provisioner->installs) ids.push_back(done.id);
        return ids;
    };
    views.click(views.findIn(views.find("integrationRow_cline"), "integrationPill"));
    EXPECT_EQ(installed(), std::vector{AgentIntegrationID::cline});
    EXPECT_TRUE(model->isRunning());  // the agent's entry points at a server that runs
    views.click(views.findIn(views.find("integrationRow_opencode"), "integrationPill"));  // installed: disabled
    views.click(views.findIn(views.find("integrationRow_vscode"), "integrationPill"));    // unavailable
    EXPECT_EQ(installed(), std::vector{AgentIntegrationID::cline});
    views.click(views.findIn(views.find("integrationRow_codex"), "integrationPill"));
    EXPECT_EQ(installed(), (std::vector{AgentIntegrationID::cline, AgentIntegrationID::codex}));
}

// At 640 wide the rows fill two columns line by line: opencode and codex share the first line, and
// vscode starts the second under opencode.
TEST(SimpleIntegrationsPanel, RowsFillTwoColumnsLineByLineAndFollowTheModel) {
    AgentsModel model(windowRows());
    ViewHarness views;
    QQuickItem* panel = loadAgents(views, *model);
    ASSERT_TRUE(panel);
    auto place = [&](const char* id) {
        return views.find(QString("integrationRow_") + id)->mapToItem(panel, QPointF(0, 0));
    };
    EXPECT_EQ(place("opencode").y(), place("codex").y());
    EXPECT_LT(place("opencode").x(), place("codex").x());
    EXPECT_GT(place("vscode").y(), place("opencode").y());
    EXPECT_EQ(place("vscode").x(), place("opencode").x());

    // Index 3 is cline, which becomes installed; afterwards the list is emptied.
    auto rows = windowRows();
    rows[3].installed = true;
    rows[3].detail = "Provider installed";
    model.setRows(rows);
    views.grab();  // a frame, as the window draws after every change
    QQuickItem* cline = views.find("integrationRow_cline");
    EXPECT_EQ(views.findIn(cline, "integrationPill")->property("title").toString(), "Installed");
    EXPECT_TRUE(views.findIn(cline, "installedBadge")->isVisible());

    model.setRows({});
    views.grab();
    // With no rows left, no pill remains.
    EXPECT_TRUE(views.findAll("integrationPill").empty());
}

namespace {

// Writes a 16 by 16 image of one colour, creating the folders first; a failed save is a fatal
// failure that returns from this helper only.
void writePNG(const fs::path& path, QColor colour) {
    fs::create_directories(path.parent_path());
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "PNG"));
}

// Installs a dark palette for its lifetime; saved is initialised before the constructor body runs,
// so it holds the palette in use before the switch, and the destructor puts it back even when a
// check in the test fails.
struct DarkPalette {
    QPalette saved = QGuiApplication::palette();
    DarkPalette() {
        QPalette dark;
        dark.setColor(QPalette::Window, QColor("#2b2b2b"));
        dark.setColor(QPalette::WindowText, QColor("#f0f0f0"));
        dark.setColor(QPalette::Base, QColor("#1e1e1e"));
        dark.setColor(QPalette::Text, QColor("#f0f0f0"));
        dark.setColor(QPalette::Button, QColor("#353535"));
        dark.setColor(QPalette::ButtonText, QColor("#f0f0f0"));
        dark.setColor(QPalette::Highlight, QColor("#3d8fe0"));
        QGuiApplication::setPalette(dark);
    }
    ~DarkPalette() { QGuiApplication::setPalette(saved); }
};

}  // namespace

// The table gives the rule: the dark file is used only in dark mode, dark mode falls back to the
// light file, light mode never uses the dark file, and with no usable file imageSource is empty
// and the terminal glyph shows instead.
TEST(IntegrationIcon, PicksTheImageForTheAppearanceAndFallsBackToTheSymbol) {
    struct Case {
        bool darkFile, lightFile, dark;
        const char* expected;  // "dark", "light" or "symbol"
    };
    const Case cases[] = {
        {true, true, true, "dark"},      {false, true, true, "light"},  {true, true, false, "light"},
        {false, false, true, "symbol"},  {false, false, false, "symbol"}, {true, false, false, "symbol"},
    };
    for (const Case& c : cases) {
        // A fresh temporary folder per case, so files written for one case cannot satisfy the
        // next.
        QTemporaryDir dir;
        fs::path root = dir.path().toStdString();
        if (c.darkFile) writePNG(root / "opencode-dark.png", Qt::black);
        if (c.lightFile) writePNG(root / "opencode.png", Qt::white);
        // Declared before the harness so the palette is applied before loading and restored only
        // after the harness is destroyed.
        std::optional<DarkPalette> dark;
        if (c.dark) dark.emplace();
        ViewHarness views;
        // Lookup is pointed only at this folder.
        views.support().setResourceRoots({root});
        ASSERT_TRUE(views.load("IntegrationIcon", {{"integrationID", "opencode"}}, 30));
        QString source = views.root()->property("imageSource").toString();
        std::string label = std::string(c.expected) + (c.dark ? " in dark mode" : " in light mode");
        if (std::string(c.expected) == "symbol") {
            EXPECT_TRUE(source.isEmpty()) << label;
            EXPECT_TRUE(views.find("terminalGlyph")->isVisible()) << label;
            EXPECT_FALSE(views.find("agentImage")->isVisible()) << label;
        } else {
            std::string file = std::string(c.expected) == "dark" ? "opencode-dark.png" : "opencode.png";
            EXPECT_TRUE(source.endsWith(QString::fromStdString("/" + file))) << label << " " << source.toStdString();
            EXPECT_TRUE(views.find("agentImage")->isVisible()) << label;
            EXPECT_FALSE(views.find("terminalGlyph")->isVisible()) << label;
        }
    }
}

// Both files exist but neither decodes, so in either mode the glyph shows instead of the image,
// while the installed badge still follows the installed property.
TEST(IntegrationIcon, AnUndecodableImageFallsBackToTheSymbol) {
    for (bool darkMode : {false, true}) {
        QTemporaryDir dir;
        fs::path root = dir.path().toStdString();
        std::ofstream(root / "codex.png") << "not a PNG";
        std::ofstream(root / "codex-dark.png") << "\x89PNG\r\n\x1a\n truncated";
        std::optional<DarkPalette> dark;
        if (darkMode) dark.emplace();
        ViewHarness views;
        views.support().setResourceRoots({root});
        ASSERT_TRUE(views.load("IntegrationIcon", {{"integrationID", "codex"}, {"installed", true}}, 30));
        EXPECT_TRUE(views.find("terminalGlyph")->isVisible()) << darkMode;
        EXPECT_FALSE(views.find("agentImage")->isVisible()) << darkMode;
        EXPECT_TRUE(views.find("installedBadge")->isVisible());
        views.savePNG(darkMode ? "integration-icon-fallback-dark" : "integration-icon-fallback");
    }
}

// Uses the icons from the source tree, so every row's image must load in both light and dark mode.
TEST(SimpleIntegrationsPanel, RendersWithTheShippedIcons) {
    for (bool darkMode : {false, true}) {
        std::optional<DarkPalette> dark;
        if (darkMode) dark.emplace();
        AgentsModel model(windowRows());
        ViewHarness views;
        views.support().setResourceRoots({fs::path(RELAYDEN_SOURCE_DIR) / "resources"});
        ASSERT_TRUE(loadAgents(views, *model));
        for (QQuickItem* icon : views.findAll("integrationIcon")) {
            EXPECT_TRUE(views.findIn(icon, "agentImage")->isVisible());
        }
        views.savePNG(darkMode ? "agent-setup-dark" : "agent-setup");
    }
}
