// The building blocks together, as the window's header and ready layout stack
// them, rendered light and dark for a reviewer to look at.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPalette>

#include <filesystem>

#include "AppModelFakes.h"
#include "ViewHarness.h"

using namespace relayden;
using namespace relayden::testing;

namespace {

// QML source for the test: a header row with the usage summary and the menu-bar toggle, a notice
// banner shown only when the model has an error, then the endpoint, models and agents panels at
// full width. appModel is required, so loading fails unless it is passed; the toggle writes back
// through setMenuBarOnly.
const char* kReadyLayout =
    "import QtQuick\n"
    "import QtQuick.Layouts\n"
    "import Relayden.Views\n"
    "ColumnLayout {\n"
    "  required property RelaydenAppModel appModel\n"
    "  spacing: 16\n"
    "  RowLayout {\n"
    "    spacing: 12\n"
    "    UsageSummaryHeader { activity: appModel.apiActivity }\n"
    "    Item { Layout.fillWidth: true }\n"
    "    MenuBarModeToggle { isOn: appModel.menuBarOnly; onToggled: (v) => appModel.setMenuBarOnly(v) }\n"
    "  }\n"
    "  AppNoticeBanner { Layout.fillWidth: true; title: 'Relayden needs attention'; message: appModel.lastError;"
    "    visible: appModel.hasLastError }\n"
    "  EndpointPanel { Layout.fillWidth: true; model: appModel }\n"
    "  AvailableModelsPanel { Layout.fillWidth: true }\n"
    "  SimpleIntegrationsPanel { Layout.fillWidth: true; model: appModel }\n"
    "}\n";

// Builds a row with no config path.
AgentIntegrationStatus row(AgentIntegrationID id, bool installed, const char* detail, bool canInstall) {
    return AgentIntegrationStatus{id, installed, std::nullopt, detail, canInstall};
}

// Two rows are installed and one cannot be installed, so the agents panel shows several pill
// states in one picture.
void render(const char* name) {
    ModelFixture model(KeySetup::inlineKey, {}, 0,
                       std::vector{
                           row(AgentIntegrationID::opencode, true, "Provider installed", true),
                           row(AgentIntegrationID::codex, false, "Provider needs update", true),
                           row(AgentIntegrationID::vscode, false, "No VS Code family editor found", false),
                           row(AgentIntegrationID::cline, false, "Not configured", true),
                           row(AgentIntegrationID::kilo, true, "Provider installed", true),
                           row(AgentIntegrationID::pi, false, "Not configured", true),
                       });
    // Started before loading so the picture shows the state after start.
    model->startServer(false, false);
    // One recorded request with usage, so the usage header has non-zero figures to show.
    model->recordRequest(LocalAPIRequestEvent{"POST", "/v1/chat/completions", 200, 5, false,
                                              LocalAPIUsage{48211, 3170, 12500, 0.1315}, {}});
    ViewHarness views;
    views.support().setResourceRoots({std::filesystem::path(RELAYDEN_SOURCE_DIR) / "resources"});
    // model.get() passes the fixture's model pointer; the fixture is declared first, so it
    // outlives the harness that binds to it.
    ASSERT_TRUE(views.loadText(kReadyLayout, {{"appModel", QVariant::fromValue(model.model.get())}}, 760));
    views.savePNG(name);
}

}  // namespace

TEST(ReadyLayout, RendersLight) { render("ready-layout"); }

// The palette is restored after render returns; a failed assertion inside render returns only from
// render, so the restore still runs.
TEST(ReadyLayout, RendersDark) {
    QPalette saved = QGuiApplication::palette();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor("#2b2b2b"));
    dark.setColor(QPalette::WindowText, QColor("#f0f0f0"));
    dark.setColor(QPalette::Base, QColor("#1e1e1e"));
    dark.setColor(QPalette::Text, QColor("#f0f0f0"));
    dark.setColor(QPalette::Highlight, QColor("#3d8fe0"));
    QGuiApplication::setPalette(dark);
    render("ready-layout-dark");
    QGuiApplication::setPalette(saved);
}
