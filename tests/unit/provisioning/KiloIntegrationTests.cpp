/*
 * Tests the Kilo integration inside a ProvisionerHome sandbox. It covers status before and after a
 * fresh install of kilo.jsonc under the config home, and a merge into an existing file that keeps
 * the user's members, providers and comments. It also checks that a file whose top level is not an
 * object makes install fail and stays untouched, with no backup. Each test calls the provisioner's
 * status and install in turn, then reads the file back as parsed JSON or raw text.
 */
#include "provisioning/KiloIntegration.h"

#include "provisioning/ProviderEntry.h"
#include "unit/provisioning/ProvisioningTestSupport.h"

using namespace relayden;
using namespace relayden::testing;
namespace fs = std::filesystem;

namespace {

const auto kKilo = AgentIntegrationID::kilo;

TEST(KiloIntegration, FreshInstall) {
    ProvisionerHome h;
    // kilo.jsonc under the config home is the target when no other Kilo file is present.
    fs::path file = h.xdg / "kilo" / "kilo.jsonc";
    // With no file yet, Kilo still reads "Ready to install", and the final field offers the
    // action.
    EXPECT_EQ(h.provisioner.status(kKilo, RelaydenSettings()),
              (AgentIntegrationStatus{kKilo, false, file.string(), "Ready to install", true}));
    h.provisioner.install(kKilo, RelaydenSettings());
    // A fresh file gets a schema member and a relayden default model, and the provider entry holds
    // only options and models.
    EXPECT_EQ(h.json(file),
              JSONValue(JSONObject{
                  {"$schema", "https://app.kilo.ai/config.json"},
                  {"model", "relayden/composer-2.5"},
                  {"provider", JSONObject{{"relayden", JSONObject{{"options", JSONObject{{"baseURL", "http://127.0.0.1:8787/v1"},
                                                                                          {"apiKey", "nimbus-quart"}}},
                                                                   {"models", opencodeModelDefinitions()}}}}},
              }));
    EXPECT_EQ(h.provisioner.status(kKilo, RelaydenSettings()),
              (AgentIntegrationStatus{kKilo, true, file.string(), "Provider profile installed", true}));
    // Port 8788 changes the expected base URL, so the same installed file now asks for an update.
    auto moved = h.provisioner.status(kKilo, settingsOnPort(8788));
    EXPECT_EQ(moved.detail, "Provider found with a different local URL");
    EXPECT_EQ(moved.actionTitle(), "Update");
}

TEST(KiloIntegration, ExistingFileKeepsItsOwnChoices) {
    ProvisionerHome h;
    fs::path file = h.xdg / "kilo" / "kilo.jsonc";
    // The starting file mixes a comment, a foreign default model, other providers and a partial
    // relayden entry with empty options.
    h.write(file, R"({
  /* Kilo's own comment */
  "model": "cursor/fast", // stays
  "provider": {"cursor": {}, "cursorsdk": {}, "relayden": {"npm": "x", "name": "y", "options": {}}},
  "autoupdate": false
})");
    h.provisioner.install(kKilo, RelaydenSettings());
    JSONValue written = h.json(file);
    // An existing file is not given a schema member.
    EXPECT_EQ(written.get("$schema"), nullptr);
    EXPECT_EQ(*written.getString("model"), "cursor/fast");
    EXPECT_EQ(*written.getBool("autoupdate"), false);
    const JSONObject& providers = *written.getObject("provider");
    EXPECT_TRUE(providers.contains("cursor"));
    EXPECT_TRUE(providers.contains("cursorsdk"));
    // Inside our entry only our members are ours: what else it holds stays.
    const JSONObject& entry = *providers.find("relayden")->objectValue();
    // The user's npm and name, kept beside the written options and models, make four members.
    EXPECT_EQ(entry.size(), 4u);
    EXPECT_EQ(*entry.find("npm"), JSONValue("x"));
    // Parsed JSON cannot show comments, so the raw text is searched to prove they survive the
    // rewrite.
    EXPECT_NE(readFile(file).find("/* Kilo's own comment */"), std::string::npos);
    EXPECT_TRUE(h.provisioner.status(kKilo, RelaydenSettings()).installed);

    // Here provider is a number, not an object: install replaces it with an object holding
    // relayden, while the existing schema string stays as written.
    h.write(file, "{\"$schema\": \"https://example.com/old.json\", \"provider\": 3}");
    h.provisioner.install(kKilo, RelaydenSettings());
    EXPECT_EQ(*h.json(file).getString("$schema"), "https://example.com/old.json");
    EXPECT_TRUE(h.json(file).getObject("provider")->contains("relayden"));
}

TEST(KiloIntegration, WrongTopLevelFailsAndLeavesTheFile) {
    ProvisionerHome h;
    fs::path file = h.xdg / "kilo" / "kilo.jsonc";
    // A leading comment is accepted, but a top-level array is still refused.
    h.write(file, "// nothing but a list\n[1]");
    EXPECT_EQ(installError(h.provisioner, kKilo, RelaydenSettings()), file.string() + ": the file must hold a JSON object.");
    EXPECT_EQ(readFile(file), "// nothing but a list\n[1]");
    // A failed install makes no backup.
    EXPECT_EQ(h.backups(file), 0u);
}

}  // namespace
