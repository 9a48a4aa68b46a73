#include "provisioning/ClineIntegration.h"

#include <sys/stat.h>

#include "unit/provisioning/ProvisioningTestSupport.h"

using namespace relayden;
using namespace relayden::testing;
namespace fs = std::filesystem;

namespace {

const auto kCline = AgentIntegrationID::cline;

unsigned modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

fs::path onlyBackupOf(const fs::path& file) {
    for (const auto& e : fs::directory_iterator(file.parent_path()))
        if (e.path().filename().string().rfind(file.filename().string() + ".relayden-backup.", 0) == 0) return e.path();
    return {};
}

struct ClineHome : ProvisionerHome {
    fs::path state = home / ".cline" / "data" / "globalState.json";
    fs::path secrets = home / ".cline" / "data" / "secrets.json";
    fs::path providers = home / ".cline" / "data" / "settings" / "providers.json";
};

// A providers file as the CLI writes it after "cline auth" of two providers.
const std::string cliProviders = R"({
  "version": 1,
  "lastUsedProvider": "anthropic",
  "modes": {},
  "providers": {
    "anthropic": {
      "settings": {"provider": "anthropic", "apiKey": "sk-ant-user", "model": "claude-sonnet-4-5"},
      "updatedAt": "2026-12-15T04:54:29.007Z",
      "tokenSource": "manual"
    },
    "openai-compatible": {
      "settings": {"provider": "openai-compatible", "apiKey": "sk-old", "model": "gpt-4o",
                   "baseUrl": "http://127.0.0.1:9999/v1"},
      "updatedAt": "2026-12-15T04:54:39.942Z",
      "tokenSource": "manual"
    }
  }
})";

TEST(ClineIntegration, FreshInstallWritesBothFilesAndKeepsTheSecretsPrivate) {
    ClineHome h;
    EXPECT_EQ(h.provisioner.status(kCline, RelaydenSettings()),
              (AgentIntegrationStatus{kCline, false, h.state.string(), "Ready to install", true}));
    h.provisioner.install(kCline, RelaydenSettings());

    JSONValue state = h.json(h.state);
    std::vector<std::string> keys;
    for (const auto& m : *state.objectValue()) keys.push_back(m.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"actModeApiProvider", "actModeOpenAiModelId", "actModeOpenAiModelInfo",
                                              "openAiBaseUrl", "openAiHeaders", "planModeApiProvider",
                                              "planModeOpenAiModelId", "planModeOpenAiModelInfo",
                                              "remoteRulesToggles", "remoteWorkflowToggles",
                                              "welcomeViewCompleted"}));
    EXPECT_EQ(*state.getString("openAiBaseUrl"), "http://127.0.0.1:8787/v1");
    EXPECT_EQ(*state.get("planModeOpenAiModelInfo"), JSONValue(clineModelInfo("composer-2.5-fast")));
    EXPECT_EQ(h.json(h.secrets), JSONValue(JSONObject{{"openAiApiKey", "nimbus-quart"}}));

    EXPECT_EQ(modeOf(h.secrets), 0600u);
    EXPECT_EQ(modeOf(h.secrets.parent_path()), 0700u);
    EXPECT_EQ(modeOf(h.home / ".cline"), 0700u);
    EXPECT_EQ(h.provisioner.status(kCline, RelaydenSettings()),
              (AgentIntegrationStatus{kCline, true, h.state.string(), "Provider profile installed", true}));
}

TEST(ClineIntegration, ExistingFilesKeepTheirOtherMembersAndTheSecretsStayPrivate) {
    ClineHome h;
    h.write(h.state, R"({"remoteRulesToggles": {"rule": true}, "openAiHeaders": {"X-Org": "1"}, "mode": "act",
                        "remoteWorkflowToggles": 5})");
    h.write(h.secrets, R"({"anthropicApiKey": "user-secret", "openAiApiKey": "old"})");
    fs::permissions(h.secrets, fs::perms::owner_read | fs::perms::owner_write);
    h.provisioner.install(kCline, RelaydenSettings());

    JSONValue state = h.json(h.state);
    EXPECT_EQ(*state.get("remoteRulesToggles"), JSONValue(JSONObject{{"rule", true}}));
    EXPECT_EQ(*state.get("remoteWorkflowToggles"), JSONValue(5));
    // Headers the user sends to our provider are theirs.
    EXPECT_EQ(*state.get("openAiHeaders"), JSONValue(JSONObject{{"X-Org", "1"}}));
    EXPECT_EQ(*state.getString("mode"), "act");
    EXPECT_EQ(*h.json(h.secrets).getString("anthropicApiKey"), "user-secret");
    EXPECT_EQ(*h.json(h.secrets).getString("openAiApiKey"), "nimbus-quart");
    EXPECT_EQ(modeOf(h.secrets), 0600u);
    fs::path backup = onlyBackupOf(h.secrets);
    ASSERT_FALSE(backup.empty());
    EXPECT_EQ(modeOf(backup), 0600u);
    EXPECT_NE(readFile(backup).find("user-secret"), std::string::npos);
}

// Cline keeps one OpenAI-compatible provider. When it is the user's own (LM Studio's,
// say), the status says, before any install, that installing replaces it, without
// anything of its credentials; the install keeps it in the backups.
TEST(ClineIntegration, AProviderOfTheUsersOwnIsSaidBeforeItIsReplaced) {
    const std::string said =
        "Replaces your OpenAI-compatible provider at http://localhost:1234/v1 (Cline has one; a backup is kept)";
    struct Case {
        const char* name;
        std::string state, secrets, providers;
        std::string detail;
    };
    const Case cases[] = {
        {"LM Studio in the state", R"({"openAiBaseUrl": "http://user:pw@localhost:1234/v1?key=x", "actModeOpenAiModelId": "qwen"})",
         R"({"openAiApiKey": "lm-studio"})", "", said},
        {"LM Studio in the CLI's providers file", "", "",
         R"({"version": 1, "lastUsedProvider": "openai-compatible", "modes": {}, "providers": {"openai-compatible":
            {"settings": {"provider": "openai-compatible", "model": "qwen", "baseUrl": "http://localhost:1234/v1"}}}})",
         said},
        // Ours on another port, with our key or one of our models: an update, not a loss.
        {"ours on another port", R"({"openAiBaseUrl": "http://127.0.0.1:9000/v1", "actModeOpenAiModelId": "composer-2.5"})",
         "", "", "Provider found with a different local URL"},
        {"ours with our key", R"({"openAiBaseUrl": "http://localhost:9000/v1"})", R"({"openAiApiKey": "nimbus-quart"})",
         "", "Provider found with a different local URL"},
        {"an empty slot", R"({"openAiBaseUrl": "", "actModeApiProvider": "anthropic"})", "", "", "Ready to install"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClineHome h;
        for (const auto& [file, text] : {std::pair{h.state, c.state}, {h.secrets, c.secrets}, {h.providers, c.providers}})
            if (!text.empty()) h.write(file, text);
        const auto status = h.provisioner.status(kCline, RelaydenSettings());
        EXPECT_EQ(status.detail, c.detail);
        EXPECT_FALSE(status.installed);
        EXPECT_TRUE(status.canInstall);
        h.provisioner.install(kCline, RelaydenSettings());
        EXPECT_TRUE(h.provisioner.status(kCline, RelaydenSettings()).installed);
        // What the install changed is in its backup.
        for (const auto& [file, text] : {std::pair{h.state, c.state}, {h.secrets, c.secrets}, {h.providers, c.providers}})
            if (!text.empty() && readFile(file) != text) {
                EXPECT_EQ(readFile(onlyBackupOf(file)), text);
            }
    }
}

// The data folder is made by the write of the files, so that an install that fails leaves
// no folder behind.
TEST(ClineIntegration, AFailedInstallLeavesNoFolder) {
    ClineHome h;
    fs::create_directories(h.home);
    {
        FileSizeLimit full(8);
        EXPECT_THROW(h.provisioner.install(kCline, RelaydenSettings()), std::system_error);
    }
    EXPECT_TRUE(fs::is_empty(h.home));
}

TEST(ClineIntegration, SecretsOfTheWrongKindFailBeforeAnyFileIsWritten) {
    ClineHome h;
    h.write(h.secrets, "[\"not an object\"]");
    EXPECT_EQ(installError(h.provisioner, kCline, RelaydenSettings()),
              h.secrets.string() + ": the file must hold a JSON object.");
    EXPECT_FALSE(fs::exists(h.state));
    EXPECT_EQ(readFile(h.secrets), "[\"not an object\"]");
    auto status = h.provisioner.status(kCline, RelaydenSettings());
    EXPECT_FALSE(status.installed);
    EXPECT_EQ(status.detail, "Ready to install");

    h.write(h.state, "{\"a\": 1,,}");
    h.write(h.secrets, "{}");
    EXPECT_EQ(installError(h.provisioner, kCline, RelaydenSettings()),
              h.state.string() + ": line 1, column 9: expected a key in double quotes");
    EXPECT_EQ(readFile(h.secrets), "{}");
}

TEST(ClineIntegration, MatchRules) {
    struct Case {
        const char* name;
        std::function<void(JSONObject&)> change;
        bool installed;
    };
    std::vector<Case> cases = {
        {"as installed", [](JSONObject&) {}, true},
        {"base URL with a trailing space", [](JSONObject& s) { s.set("openAiBaseUrl", "http://127.0.0.1:8787/v1 "); },
         false},
        {"base URL with a trailing slash", [](JSONObject& s) { s.set("openAiBaseUrl", "http://127.0.0.1:8787/v1/"); },
         false},
        {"provider in other letter case", [](JSONObject& s) { s.set("actModeApiProvider", "OpenAI"); }, false},
        {"plan model is the main one", [](JSONObject& s) { s.set("planModeOpenAiModelId", "composer-2.5"); }, false},
        {"max tokens as a string of digits",
         [](JSONObject& s) { s.find("actModeOpenAiModelInfo")->objectValue()->set("maxTokens", "65536"); }, true},
        {"tools switched off",
         [](JSONObject& s) { s.find("actModeOpenAiModelInfo")->objectValue()->set("supportsTools", false); }, false},
        // Our members as the install writes them; the user's toggles and headers are theirs.
        {"headers added to our provider", [](JSONObject& s) { s.set("openAiHeaders", JSONObject{{"X", "y"}}); }, true},
        {"model information without a member",
         [](JSONObject& s) { s.find("planModeOpenAiModelInfo")->objectValue()->erase("systemRole"); }, false},
        {"the user's toggles", [](JSONObject& s) { s.set("remoteRulesToggles", JSONObject{{"rule", true}}); }, true},
    };
    for (const auto& c : cases) {
        ClineHome h;
        h.provisioner.install(kCline, RelaydenSettings());
        JSONValue state = h.json(h.state);
        c.change(*state.objectValue());
        h.write(h.state, state.dump());
        EXPECT_EQ(h.provisioner.status(kCline, RelaydenSettings()).installed, c.installed) << c.name;
    }

    ClineHome h;
    h.provisioner.install(kCline, RelaydenSettings());
    // The key Cline reads, not the placeholder somewhere in the text.
    h.write(h.secrets, "{\"somewhere\": \"nimbus-quart and more\"}");
    EXPECT_FALSE(h.provisioner.status(kCline, RelaydenSettings()).installed);
    h.write(h.secrets, "{\"openAiApiKey\": \"nimbus-quart\", \"openAiApiKey\": \"sk-user\"}");
    EXPECT_FALSE(h.provisioner.status(kCline, RelaydenSettings()).installed);
    fs::remove(h.secrets);
    EXPECT_EQ(h.provisioner.status(kCline, RelaydenSettings()).detail, "Provider needs update");
}

// The CLI reads its own providers file once it has one: our entry goes there too,
// as the last-used provider, and the status reads it.
TEST(ClineIntegration, CLIProvidersFileGetsOurEntryAsTheLastUsedOne) {
    ClineHome h;
    h.write(h.providers, cliProviders);
    fs::permissions(h.providers, fs::perms::owner_read | fs::perms::owner_write);
    const JSONValue anthropic = *h.json(h.providers).get("providers")->get("anthropic");
    EXPECT_EQ(h.provisioner.status(kCline, RelaydenSettings()).installed, false);
    h.provisioner.install(kCline, RelaydenSettings());

    JSONValue providers = h.json(h.providers);
    EXPECT_EQ(*providers.getString("lastUsedProvider"), "openai-compatible");
    EXPECT_EQ(*providers.get("version"), JSONValue(1));
    EXPECT_EQ(*providers.get("providers")->get("anthropic"), anthropic);
    EXPECT_EQ(*providers.get("providers")->get("openai-compatible"),
              JSONValue(JSONObject{{"settings", JSONObject{{"provider", "openai-compatible"},
                                                           {"apiKey", "nimbus-quart"},
                                                           {"model", "composer-2.5"},
                                                           {"baseUrl", "http://127.0.0.1:8787/v1"}}},
                                   {"updatedAt", "1970-01-01T00:00:00.077Z"},
                                   {"tokenSource", "manual"}}));
    EXPECT_EQ(modeOf(h.providers), 0600u);
    EXPECT_EQ(readFile(onlyBackupOf(h.providers)), cliProviders);
    EXPECT_TRUE(h.provisioner.status(kCline, RelaydenSettings()).installed);

    // Unchanged settings: equal bytes, no second backup.
    const std::string installed = readFile(h.providers);
    h.provisioner.install(kCline, RelaydenSettings());
    EXPECT_EQ(readFile(h.providers), installed);
    EXPECT_EQ(h.backups(h.providers), 1u);

    // The CLI on another port, or back on another provider: not installed.
    EXPECT_EQ(h.provisioner.status(kCline, settingsOnPort(9000)).installed, false);
    providers.objectValue()->set("lastUsedProvider", "anthropic");
    h.write(h.providers, providers.dump());
    EXPECT_EQ(h.provisioner.status(kCline, RelaydenSettings()).installed, false);
    h.write(h.providers, "{not json");
    EXPECT_EQ(h.provisioner.status(kCline, RelaydenSettings()).installed, false);
    // A providers file we cannot read stops the install before any file is written.
    fs::remove(h.state);
    EXPECT_EQ(installError(h.provisioner, kCline, RelaydenSettings()).rfind(h.providers.string() + ": line 1, column 2: ", 0), 0u);
    EXPECT_FALSE(fs::exists(h.state));
}

// Without a providers file the CLI imports the state file itself: none is made.
TEST(ClineIntegration, NoCLIProvidersFileIsCreated) {
    ClineHome h;
    h.provisioner.install(kCline, RelaydenSettings());
    EXPECT_FALSE(fs::exists(h.providers.parent_path()));
    EXPECT_TRUE(h.provisioner.status(kCline, RelaydenSettings()).installed);
}

TEST(ClineIntegration, ModelInfoResolvesTheIdAndFallsBackToTheFirstModel) {
    const auto& all = ComposerModels::all();
    for (auto [id, index] : std::vector<std::pair<const char*, std::size_t>>{{"composer-2.5", 0},
                                                                             {"composer-2.5-fast", 1},
                                                                             {"relayden/Composer-2.5-Fast", 1},
                                                                             {"grok-4-6", 2},
                                                                             {"not-in-catalogue", 0},
                                                                             {"", 0}}) {
        JSONObject info = clineModelInfo(id);
        EXPECT_EQ(info.size(), 10u);
        EXPECT_EQ(*info.find("maxTokens"), JSONValue(all[index].outputLimit)) << id;
        EXPECT_EQ(*info.find("contextWindow"), JSONValue(all[index].contextWindow)) << id;
        EXPECT_EQ(*info.find("inputPrice"), JSONValue(all[index].inputCost)) << id;
    }
}

}  // namespace
