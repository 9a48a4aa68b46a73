/*
 * Tests the provisioner for the editor extension that takes its settings from an import file.
 * Install writes a generated JSON import file under the config home's relayden folder, then points
 * one editor variant's User/settings.json at it through the roo-cline.autoImportSettingsPath key.
 * Status reports installed only when a settings file names that path and the import file still
 * matches the profiles that rooImportSettings builds for the given settings. The tests cover which
 * variant's settings file is chosen, what is kept when it is edited, failure on unreadable JSON,
 * and which edits to the import file still count as current.
 */
#include "provisioning/RooIntegration.h"

#include "unit/provisioning/ProvisioningTestSupport.h"

using namespace relayden;
using namespace relayden::testing;
namespace fs = std::filesystem;

namespace {

const auto kRoo = AgentIntegrationID::roo;

// importFile is where the provisioner puts the generated profiles; settings(variant) is that
// variant's editor settings file under the config home.
struct RooHome : ProvisionerHome {
    fs::path importFile = xdg / "relayden" / "roo-code-settings.json";
    fs::path settings(const std::string& variant) const { return xdg / variant / "User" / "settings.json"; }
};

// Before anything exists, status points at the first variant's settings file; after install it
// points at the import file instead.
TEST(RooIntegration, FreshInstallWritesTheImportFileAndTheSetting) {
    RooHome h;
    EXPECT_EQ(h.provisioner.status(kRoo, RelaydenSettings()),
              (AgentIntegrationStatus{kRoo, false, h.settings("Code").string(),
                                      "Roo Code auto-import profile not found", true}));
    h.provisioner.install(kRoo, RelaydenSettings());
    EXPECT_EQ(h.json(h.importFile), JSONValue(rooImportSettings(RelaydenSettings())));
    EXPECT_EQ(h.json(h.settings("Code")),
              JSONValue(JSONObject{{"roo-cline.autoImportSettingsPath", h.importFile.string()}}));
    EXPECT_EQ(h.provisioner.status(kRoo, RelaydenSettings()),
              (AgentIntegrationStatus{kRoo, true, h.importFile.string(), "Auto-import profile installed", true}));

    JSONValue document = h.json(h.importFile);
    // Ask mode is the only mode mapped to the fast profile; every other mode uses the main one.
    const JSONValue& profiles = *document.get("providerProfiles");
    EXPECT_EQ(*profiles.get("modeApiConfigs"),
              JSONValue(JSONObject{{"architect", "relayden-composer"},
                                   {"code", "relayden-composer"},
                                   {"ask", "relayden-composer-fast"},
                                   {"debug", "relayden-composer"},
                                   {"orchestrator", "relayden-composer"}}));
    const JSONValue& fast = *profiles.get("apiConfigs")->get("Relayden Fast");
    EXPECT_EQ(*fast.getString("openAiModelId"), "composer-2.5-fast");
    // Counts pin the fast profile's shape: 11 keys at its top level, 9 in its model information.
    EXPECT_EQ(fast.get("openAiCustomModelInfo")->objectValue()->size(), 9u);
    EXPECT_EQ(fast.objectValue()->size(), 11u);
}

TEST(RooIntegration, TheWalkPrefersASettingsFileThatAlreadyNamesTheImportFile) {
    RooHome h;
    h.write(h.settings("Code"), "{\"editor.fontSize\": 13}");
    // The value is the import path with two leading spaces and an escaped newline after it. It
    // still counts as naming the import file, and the check below shows install rewrites it to the
    // exact path.
    h.write(h.settings("Cursor"), "{\"roo-cline.autoImportSettingsPath\": \"  " + h.importFile.string() + "\\n\"}");
    h.provisioner.install(kRoo, RelaydenSettings());
    // The first variant's settings file, which does not name the import file, is left byte for
    // byte as it was.
    EXPECT_EQ(readFile(h.settings("Code")), "{\"editor.fontSize\": 13}");
    EXPECT_EQ(*h.json(h.settings("Cursor")).getString("roo-cline.autoImportSettingsPath"), h.importFile.string());
    EXPECT_TRUE(h.provisioner.status(kRoo, RelaydenSettings()).installed);
}

TEST(RooIntegration, WithoutASettingTheChosenVariantGetsIt) {
    RooHome h;
    h.write(h.settings("Code"), "{}");
    // A models file in the fourth variant ranks above a bare settings file in the first (see the
    // profile choice cases), so that variant's settings file is created to hold the key.
    h.write(h.xdg / "Cursor" / "User" / "chatLanguageModels.json", "[]");
    h.provisioner.install(kRoo, RelaydenSettings());
    EXPECT_EQ(readFile(h.settings("Code")), "{}");
    EXPECT_EQ(*h.json(h.settings("Cursor")).getString("roo-cline.autoImportSettingsPath"), h.importFile.string());
}

TEST(RooIntegration, AnUnreadableSettingsFileFailsBeforeAnyFileIsWritten) {
    RooHome h;
    const std::string broken = "{\"editor.fontSize\": 13,,}";
    h.write(h.settings("Code"), broken);
    // Column 24 is the second comma: the opening brace, the quoted 15-character key with its
    // quotes, colon, space, 13 and the first comma take columns 1 to 23.
    EXPECT_EQ(installError(h.provisioner, kRoo, RelaydenSettings()),
              h.settings("Code").string() + ": line 1, column 24: expected a key in double quotes");
    EXPECT_EQ(readFile(h.settings("Code")), broken);
    // The settings file is parsed before anything is written, so the import file is never created.
    EXPECT_FALSE(fs::exists(h.importFile));
    EXPECT_EQ(h.provisioner.status(kRoo, RelaydenSettings()),
              (AgentIntegrationStatus{kRoo, false, h.settings("Code").string(), "Could not check the config file", true}));
}

TEST(RooIntegration, OtherKeysAndCommentsStay) {
    RooHome h;
    h.write(h.settings("Code"),
            "{\n  // font\n  \"editor.fontSize\": 13,\n  \"files.exclude\": {\"**/.git\": true}\n}");
    h.provisioner.install(kRoo, RelaydenSettings());
    JSONValue settings = h.json(h.settings("Code"));
    EXPECT_EQ(settings.objectValue()->size(), 3u);
    EXPECT_EQ(*settings.get("editor.fontSize"), JSONValue(13));
    // The new key is merged into the existing text, so the original opening, including its line
    // comment, still comes first, and the object now holds 3 keys.
    EXPECT_EQ(readFile(h.settings("Code")).rfind("{\n  // font\n  \"editor.fontSize\": 13,\n", 0), 0u);
    // Editing an existing settings file leaves exactly one backup beside it.
    EXPECT_EQ(h.backups(h.settings("Code")), 1u);
}

TEST(RooIntegration, ImportFileTest) {
    struct Case {
        const char* name;
        std::function<void(JSONObject&)> change;
        bool current;
    };
    // Follows providerProfiles, then apiConfigs, then the named profile, with no checks along the
    // way; each case relies on install having written these objects.
    auto profile = [](JSONObject& d, const char* name) -> JSONObject& {
        return *d.find("providerProfiles")->objectValue()->find("apiConfigs")->objectValue()->find(name)->objectValue();
    };
    std::vector<Case> cases = {
        {"as written", [](JSONObject&) {}, true},
        {"booleans and integers as strings",
         [&](JSONObject& d) {
             profile(d, "Relayden").set("openAiStreamingEnabled", "true");
             profile(d, "Relayden").set("consecutiveMistakeLimit", "3");
             profile(d, "Relayden Fast").find("openAiCustomModelInfo")->objectValue()->set("supportsPromptCache", "no");
         },
         true},
        // Relayden's own file, but a profile or a key the user added to it is theirs.
        {"an extra profile", [&](JSONObject& d) {
             d.find("providerProfiles")->objectValue()->find("apiConfigs")->objectValue()->set("Mine", JSONObject{});
         },
         true},
        {"a key added to our profile", [&](JSONObject& d) { profile(d, "Relayden").set("rateLimitSeconds", 2); }, true},
        {"ask mode names the main profile",
         [](JSONObject& d) {
             d.find("providerProfiles")->objectValue()->find("modeApiConfigs")->objectValue()->set("ask",
                                                                                                  "relayden-composer");
         },
         false},
        {"another current profile name",
         [](JSONObject& d) { d.find("providerProfiles")->objectValue()->set("currentApiConfigName", "Mine"); }, false},
        {"temperature supported",
         [&](JSONObject& d) {
             profile(d, "Relayden").find("openAiCustomModelInfo")->objectValue()->set("supportsTemperature", true);
         },
         false},
        {"model information missing",
         [&](JSONObject& d) { profile(d, "Relayden Fast").erase("openAiCustomModelInfo"); }, false},
    };
    // Each case installs into a fresh home, applies its edit to the parsed import file and writes
    // it back with dump, so the comparison sees only the edit.
    for (const auto& c : cases) {
        RooHome h;
        h.provisioner.install(kRoo, RelaydenSettings());
        JSONValue document = h.json(h.importFile);
        c.change(*document.objectValue());
        h.write(h.importFile, document.dump());
        auto status = h.provisioner.status(kRoo, RelaydenSettings());
        // Strings in place of booleans and integers, an added profile and an added key still count
        // as current. A changed mode mapping, another current profile name, temperature support or
        // removed model information each make status report that the provider needs an update.
        EXPECT_EQ(status.installed, c.current) << c.name;
        if (!c.current) {
            EXPECT_EQ(status.detail, "Provider needs update") << c.name;
        }
    }

    RooHome h;
    h.provisioner.install(kRoo, RelaydenSettings());
    // The file was installed for the default settings; asking about port 8788 gives the
    // URL-mismatch detail, and installing again with those settings makes it current.
    auto moved = h.provisioner.status(kRoo, settingsOnPort(8788));
    EXPECT_EQ(moved.detail, "Provider found with a different local URL");
    h.provisioner.install(kRoo, settingsOnPort(8788));
    EXPECT_TRUE(h.provisioner.status(kRoo, settingsOnPort(8788)).installed);
}

TEST(RooIntegration, RelativeConfigHomeMeansTheHomeFolder) {
    TempDir dir;
    // This provisioner is built without a file-access argument, unlike the one in ProvisionerHome.
    AgentProvisioner provisioner(dir.path(), {{"XDG_CONFIG_HOME", "relative/xdg"}});
    // A config home that is not absolute is ignored and the path falls back to .config under the
    // home folder.
    EXPECT_EQ(rooImportPath(provisioner), dir.path() / ".config" / "relayden" / "roo-code-settings.json");
}

}  // namespace
