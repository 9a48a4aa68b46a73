/*
 * Tests the pi integration end to end through the provisioner: status before and after an install,
 * the exact shape of the models.json it writes, what it keeps from a file already there, which
 * later edits still count as installed, and the refusal of a non-object file. Each test builds a
 * fresh ProvisionerHome, calls install and status with RelaydenSettings, and reads the result back
 * with h.json. Status and install report the same path, so one computed path serves both.
 */
#include "provisioning/PiIntegration.h"

#include <algorithm>
#include <functional>

#include "model/ComposerModels.h"

#include "unit/provisioning/ProvisioningTestSupport.h"

using namespace relayden;
using namespace relayden::testing;
namespace fs = std::filesystem;

namespace {

// Shorthand for the integration ID passed to every provisioner call in this file.
const auto kPi = AgentIntegrationID::pi;

TEST(PiIntegration, FreshInstall) {
    ProvisionerHome h;
    // Status names this path even before the file exists, as the first expectation shows.
    fs::path file = h.home / ".pi" / "agent" / "models.json";
    EXPECT_EQ(h.provisioner.status(kPi, RelaydenSettings()),
              (AgentIntegrationStatus{kPi, false, file.string(), "Ready to install", true}));
    h.provisioner.install(kPi, RelaydenSettings());
    JSONValue written = h.json(file);
    // A fresh install writes a root with exactly one member, providers, and that holds only the
    // relayden entry.
    EXPECT_EQ(written.objectValue()->size(), 1u);
    const JSONObject& providers = *written.getObject("providers");
    EXPECT_EQ(providers.size(), 1u);
    const JSONValue& entry = *providers.find("relayden");
    EXPECT_EQ(*entry.getString("baseUrl"), "http://127.0.0.1:8787/v1");
    EXPECT_EQ(*entry.getString("apiKey"), "nimbus-quart");
    EXPECT_EQ(*entry.getBool("authHeader"), true);
    EXPECT_EQ(*entry.getString("api"), "openai-completions");
    const JSONArray& models = *entry.getArray("models");
    // ASSERT rather than EXPECT, so the loop below never indexes past the shorter of the two
    // lists.
    ASSERT_EQ(models.size(), ComposerModels::all().size());
    // Models follow ComposerModels::all() in catalogue order, one per entry.
    for (std::size_t i = 0; i < models.size(); ++i) EXPECT_EQ(*models[i].getString("id"), ComposerModels::all()[i].id);
    // The first model in full: limit repeats contextWindow and maxTokens (200000 and 65536), and
    // only input and output carry a cost.
    EXPECT_EQ(models[0], JSONValue(JSONObject{
                             {"id", "composer-2.5"},
                             {"name", "Composer 2.5"},
                             {"api", "openai-completions"},
                             {"reasoning", false},
                             {"input", JSONArray{"text"}},
                             {"contextWindow", 200000},
                             {"maxTokens", 65536},
                             {"cost", JSONObject{{"input", 0.5}, {"output", 2.5}, {"cacheRead", 0}, {"cacheWrite", 0}}},
                             {"limit", JSONObject{{"context", 200000}, {"output", 65536}}},
                             {"compat", JSONObject{{"supportsUsageInStreaming", true},
                                                   {"maxTokensField", "max_tokens"},
                                                   {"requiresAssistantAfterToolResult", false}}},
                         }));
    EXPECT_EQ(h.provisioner.status(kPi, RelaydenSettings()),
              (AgentIntegrationStatus{kPi, true, file.string(), "Custom models installed", true}));
    // The same installed file, checked against settings on port 1234, still finds the entry, but
    // its baseUrl no longer matches, so the detail changes rather than reading as installed.
    EXPECT_EQ(h.provisioner.status(kPi, settingsOnPort(1234)).detail, "Provider found with a different local URL");
}

TEST(PiIntegration, KeepsOtherProvidersAndMembers) {
    ProvisionerHome h;
    fs::path file = h.home / ".pi" / "agent" / "models.json";
    // Seeds another provider, a stale relayden entry carrying a user header, and an unknown
    // top-level key, all of which the install must keep.
    h.write(file, R"({"providers": {"ollama": {"baseUrl": "http://localhost:11434/v1", "models": [{"id": "q", "contextWindow": 131072}]},
                      "relayden": {"baseUrl": "old", "headers": {"x": "y"}}}, "other": [1, 2]})");
    h.provisioner.install(kPi, RelaydenSettings());
    JSONValue written = h.json(file);
    EXPECT_EQ(*written.get("other"), JSONValue(JSONArray{1, 2}));
    // Compares the dumped text so that 131072 must come back as the same number.
    EXPECT_EQ(written.get("providers")->get("ollama")->get("models")->arrayValue()->front().get("contextWindow")->dump(),
              "131072");
    // Our five members, and the headers the user sends to our provider.
    EXPECT_EQ(written.get("providers")->get("relayden")->objectValue()->size(), 6u);
    EXPECT_EQ(*written.get("providers")->get("relayden")->get("headers"), JSONValue(JSONObject{{"x", "y"}}));
    // The file that was already there is backed up once before it is rewritten.
    EXPECT_EQ(h.backups(file), 1u);
}

// Edits of the installed entry (a function of the entry), and whether it still reads as installed.
TEST(PiIntegration, MatcherTolerance) {
    using Edit = std::function<void(JSONObject&, JSONArray&)>;
    // One edit of the installed entry, and whether status should still report installed after it.
    struct Case {
        const char* name;
        Edit edit;
        bool installed;
    };
    const Case cases[] = {
        {"models reordered", [](JSONObject&, JSONArray& m) { std::reverse(m.begin(), m.end()); }, true},
        {"extra model", [](JSONObject&, JSONArray& m) { m.push_back(JSONObject{{"id", "other"}}); }, true},
        // Our members of our model objects, as the install writes them.
        {"compat edited", [](JSONObject&, JSONArray& m) { (*m[0].objectValue())["compat"] = JSONObject{}; }, false},
        {"numbers as strings",
         [](JSONObject&, JSONArray& m) {
             (*m[0].objectValue())["contextWindow"] = "200000";
             (*m[0].objectValue())["maxTokens"] = " 65536";
         },
         true},
        {"authHeader yes", [](JSONObject& e, JSONArray&) { e["authHeader"] = "yes"; }, true},
        {"authHeader false", [](JSONObject& e, JSONArray&) { e["authHeader"] = false; }, false},
        {"one model removed", [](JSONObject&, JSONArray& m) { m.erase(m.begin() + 2); }, false},
        {"string element", [](JSONObject&, JSONArray& m) { m.push_back("composer-2.5"); }, false},
        {"reasoning true", [](JSONObject&, JSONArray& m) { (*m[0].objectValue())["reasoning"] = true; }, false},
        {"reasoning missing", [](JSONObject&, JSONArray& m) { m[0].objectValue()->erase("reasoning"); }, false},
        {"api differs", [](JSONObject& e, JSONArray&) { e["api"] = "openai-responses"; }, false},
    };
    for (const auto& c : cases) {
        ProvisionerHome h;
        fs::path file = h.home / ".pi" / "agent" / "models.json";
        h.provisioner.install(kPi, RelaydenSettings());
        JSONValue root = h.json(file);
        // Mutable references into root, so the edit changes root in place before it is dumped
        // back.
        JSONObject& entry = *(*root.objectValue())["providers"].objectValue()->find("relayden")->objectValue();
        c.edit(entry, *entry["models"].arrayValue());
        // The edited root goes back to disk, so status reads it exactly as a user edit would leave
        // it.
        h.write(file, root.dump());
        auto s = h.provisioner.status(kPi, RelaydenSettings());
        EXPECT_EQ(s.installed, c.installed) << c.name;
        if (!c.installed) {
            // Every rejected edit yields this detail, unlike a port change, which yields the
            // different-URL detail.
            EXPECT_EQ(s.detail, "Provider needs update") << c.name;
        }
    }
}

TEST(PiIntegration, WrongTopLevelFailsAndLeavesTheFile) {
    ProvisionerHome h;
    fs::path file = h.home / ".pi" / "agent" / "models.json";
    // A top-level array is valid JSON but not an object, so the install must refuse it.
    h.write(file, "[]");
    EXPECT_EQ(installError(h.provisioner, kPi, RelaydenSettings()), file.string() + ": the file must hold a JSON object.");
    // The refusal leaves the user's text byte for byte.
    EXPECT_EQ(readFile(file), "[]");
    // After a failed install, status still offers "Ready to install" rather than any other detail.
    EXPECT_EQ(h.provisioner.status(kPi, RelaydenSettings()).detail, "Ready to install");
}

}  // namespace
