/*
 * Tests the provisioner that adds a model provider entry to an editor's
 * User/chatLanguageModels.json. chooseVSCodeProfile picks one of five variant folders under the
 * config home from what exists there. Install writes to that variant's file, keeping foreign
 * entries and their order, updating its own entry in place and merging duplicates. Status accepts
 * a current entry in any variant's file and judges an entry by its base URL and by whether its
 * model list holds every id from ComposerModels::all(). A file that is not a JSON array makes
 * install fail, and comments in the file survive an install.
 */
#include "provisioning/VSCodeIntegration.h"

#include <set>

#include "model/ComposerModels.h"
#include "unit/provisioning/ProvisioningTestSupport.h"

using namespace relayden;
using namespace relayden::testing;
namespace fs = std::filesystem;

namespace {

const auto kVSCode = AgentIntegrationID::vscode;

// The models file of one variant under the config home.
fs::path modelsFile(const ProvisionerHome& h, const std::string& variant) {
    return h.xdg / variant / "User" / "chatLanguageModels.json";
}

// The entry that install writes for settings on the given port, used as the expected value in the
// checks below.
JSONValue entryOnPort(std::uint16_t port) { return JSONValue(vscodeEntry(settingsOnPort(port))); }

// The cases bear out a ranking by the strongest thing found for a variant: a models file, then a
// settings file, then a User folder, then the bare variant folder. Ties go to the earlier variant
// in vscodeProfiles, and with nothing found the first variant is used.
TEST(VSCodeIntegration, ProfileChoiceOverTheVariants) {
    struct Case {
        std::vector<std::string> existing;  // relative to the config home
        std::string chosen;
    };
    // The last case shows that one models file in the last variant beats a settings file, a User
    // folder and the folder of the first.
    const std::vector<Case> cases = {
        {{}, "Code"},
        {{"Windsurf"}, "Windsurf"},
        {{"Code/User/settings.json", "Cursor/User/chatLanguageModels.json"}, "Cursor"},
        {{"Code/User", "Code - Insiders/User/settings.json"}, "Code - Insiders"},
        {{"VSCodium/User", "Code"}, "VSCodium"},
        {{"Windsurf/User/settings.json", "Cursor/User/settings.json"}, "Cursor"},
        {{"Code - Insiders", "VSCodium"}, "Code - Insiders"},
        {{"Windsurf/User/chatLanguageModels.json", "Code/User/settings.json", "Code/User", "Code"}, "Windsurf"},
    };
    const fs::path configHome = "/cfg";
    for (const auto& c : cases) {
        std::set<fs::path> existing;
        for (const auto& e : c.existing) existing.insert(configHome / e);
        // The existence check is a lambda over a set, so "/cfg" is never touched on disk.
        auto profile = chooseVSCodeProfile(configHome, [&](const fs::path& p) { return existing.count(p) > 0; });
        EXPECT_EQ(profile.applicationSupportName, c.chosen) << ::testing::PrintToString(c.existing);
    }
    std::vector<std::string> names;
    for (const auto& p : vscodeProfiles()) names.push_back(p.applicationSupportName);
    EXPECT_EQ(names, (std::vector<std::string>{"Code", "Code - Insiders", "VSCodium", "Cursor", "Windsurf"}));
}

TEST(VSCodeIntegration, FreshInstallInTheChosenVariant) {
    ProvisionerHome h;
    EXPECT_EQ(h.provisioner.status(kVSCode, RelaydenSettings()),
              (AgentIntegrationStatus{kVSCode, false, modelsFile(h, "Code").string(),
                                      "VS Code chatLanguageModels.json not found", true}));
    // A bare folder for the last variant is the only thing found, so it is chosen over the
    // default.
    fs::create_directories(h.xdg / "Windsurf");
    h.provisioner.install(kVSCode, RelaydenSettings());
    fs::path written = modelsFile(h, "Windsurf");
    JSONArray models;
    for (const auto& m : ComposerModels::all()) models.push_back(m.id);
    EXPECT_EQ(h.json(written), JSONValue(JSONArray{JSONObject{{"name", "Relayden"},
                                                              {"provider", "openai-compatible"},
                                                              {"baseUrl", "http://127.0.0.1:8787/v1"},
                                                              {"models", models}}}));
    // The first quote in the file opens "baseUrl", which sorts before "models", "name" and
    // "provider", so keys are written in sorted order.
    EXPECT_EQ(readFile(written).find("\"baseUrl\""), readFile(written).find('"'));  // sorted keys: baseUrl first
    EXPECT_EQ(h.provisioner.status(kVSCode, RelaydenSettings()),
              (AgentIntegrationStatus{kVSCode, true, written.string(), "Model metadata installed", true}));
}

TEST(VSCodeIntegration, ForeignEntriesStayInOrderAndOursIsUpdatedWhereItStands) {
    ProvisionerHome h;
    fs::path file = modelsFile(h, "Code");
    JSONValue foreignA = JSONObject{{"name", "Local Llama"}, {"provider", "ollama"}};
    JSONValue foreignB = JSONObject{{"name", "relayden"}, {"provider", "openai-compatible"}};
    // The integer 7 and the entry named lowercase "relayden" are not provider entries of ours;
    // both must come through the install unchanged and in the same place.
    h.write(file, JSONValue(JSONArray{foreignA, entryOnPort(9000), 7, foreignB}).dump());
    auto before = h.provisioner.status(kVSCode, RelaydenSettings());
    EXPECT_FALSE(before.installed);
    // An entry of ours on another port is reported as a URL mismatch, not as missing.
    EXPECT_EQ(before.detail, "Provider found with a different local URL");
    h.provisioner.install(kVSCode, RelaydenSettings());
    // The entry on port 9000 is rewritten for 8787 where it stood rather than appended, and the
    // rewrite leaves one backup.
    EXPECT_EQ(h.json(file), JSONValue(JSONArray{foreignA, entryOnPort(8787), 7, foreignB}));
    EXPECT_EQ(h.backups(file), 1u);

    // A current entry named with blanks around the name counts, and stays as it is.
    JSONValue padded = entryOnPort(8787);
    // The blanks are ignored when matching the name but kept when the file is written back.
    padded.objectValue()->set("name", " Relayden ");
    h.write(file, JSONValue(JSONArray{padded}).dump());
    EXPECT_TRUE(h.provisioner.status(kVSCode, RelaydenSettings()).installed);
    h.provisioner.install(kVSCode, RelaydenSettings());
    EXPECT_EQ(h.json(file), JSONValue(JSONArray{padded}));

    // Two of ours on our port (an older install's copy): the first takes the current values
    // and the models the user added to either; the other goes.
    JSONValue mine = entryOnPort(8787), copy = entryOnPort(8787);
    // mine has only a user model, while copy uses localhost for the same port and adds another
    // user model after the catalog.
    mine.objectValue()->set("models", JSONArray{"mine-a"});
    copy.objectValue()->set("baseUrl", "http://localhost:8787/v1");
    copy.objectValue()->find("models")->arrayValue()->push_back("mine-b");
    h.write(file, JSONValue(JSONArray{mine, foreignA, copy}).dump());
    h.provisioner.install(kVSCode, RelaydenSettings());
    JSONValue merged = entryOnPort(8787);
    JSONArray ids{"mine-a"};
    for (const auto& model : ComposerModels::all()) ids.push_back(model.id);
    ids.push_back("mine-b");
    merged.objectValue()->set("models", ids);
    // The merged entry keeps the first entry's place and its model list is "mine-a", then the
    // catalog ids, then "mine-b"; the copy after foreignA is removed.
    EXPECT_EQ(h.json(file), JSONValue(JSONArray{merged, foreignA}));
    EXPECT_TRUE(h.provisioner.status(kVSCode, RelaydenSettings()).installed);

    // Two named as ours on other local ports: either may be the user's own server, so both
    // stay and ours is added.
    h.write(file, JSONValue(JSONArray{entryOnPort(9001), entryOnPort(9002)}).dump());
    // Neither entry on 9001 or 9002 is on our port, so neither is touched and ours is appended at
    // the end.
    h.provisioner.install(kVSCode, RelaydenSettings());
    EXPECT_EQ(h.json(file), JSONValue(JSONArray{entryOnPort(9001), entryOnPort(9002), entryOnPort(8787)}));
}

TEST(VSCodeIntegration, EntryTestOnTheModelList) {
    ProvisionerHome h;
    fs::path file = modelsFile(h, "Code");
    auto withModels = [](JSONArray models) {
        JSONValue entry = entryOnPort(8787);
        entry.objectValue()->set("models", std::move(models));
        return entry;
    };
    JSONArray all;
    for (const auto& m : ComposerModels::all()) all.push_back(m.id);
    // extra puts an unknown id before the catalog and repeats the first catalog id at the end;
    // status still counts it as current.
    JSONArray extra = all;
    extra.insert(extra.begin(), JSONValue("gpt-x"));
    extra.push_back(all.front());
    // missing drops the first catalog id, which is enough for status to report an update.
    JSONArray missing(all.begin() + 1, all.end());
    // What else the list holds is the user's: a model written as an object, or anything.
    JSONArray withOthers = all;
    // A number and an object among the ids are ignored, since every catalog id is still present.
    withOthers.push_back(5);
    withOthers.push_back(JSONObject{{"id", "mine"}, {"name", "Mine"}});
    struct Case {
        JSONValue entry;
        bool installed;
    };
    for (const auto& c : std::vector<Case>{{withModels(extra), true},
                                           {withModels(missing), false},
                                           {withModels(withOthers), true},
                                           {withModels({}), false}}) {
        h.write(file, JSONValue(JSONArray{c.entry}).dump());
        auto status = h.provisioner.status(kVSCode, RelaydenSettings());
        EXPECT_EQ(status.installed, c.installed) << c.entry.dump();
        if (!c.installed) {
            EXPECT_EQ(status.detail, "Provider needs update");
        }
    }
}

TEST(VSCodeIntegration, AnyVariantCountsButTheInstallWritesTheChosenOne) {
    ProvisionerHome h;
    h.write(modelsFile(h, "Code"), "[]");
    // Only the second variant's file holds a current entry, yet status reports installed and
    // points at that file.
    h.write(modelsFile(h, "Code - Insiders"), JSONValue(JSONArray{entryOnPort(8787)}).dump());
    EXPECT_EQ(h.provisioner.status(kVSCode, RelaydenSettings()),
              (AgentIntegrationStatus{kVSCode, true, modelsFile(h, "Code - Insiders").string(),
                                      "Model metadata installed", true}));
    // Install still writes to the first variant, because its models file exists and it comes first
    // in the list.
    h.provisioner.install(kVSCode, RelaydenSettings());
    EXPECT_EQ(h.json(modelsFile(h, "Code")), JSONValue(JSONArray{entryOnPort(8787)}));
}

TEST(VSCodeIntegration, AnObjectFileFailsAndCommentsStay) {
    ProvisionerHome h;
    fs::path file = modelsFile(h, "Code");
    h.write(file, "{\"models\": []}");
    EXPECT_FALSE(h.provisioner.status(kVSCode, RelaydenSettings()).installed);
    // The file is checked before anything is written: install throws with the path and the
    // message, and the text is left as it was.
    EXPECT_EQ(installError(h.provisioner, kVSCode, RelaydenSettings()),
              file.string() + ": the file must hold a JSON array.");
    EXPECT_EQ(readFile(file), "{\"models\": []}");

    h.write(file, "// mine\n[/* none yet */]");
    h.provisioner.install(kVSCode, RelaydenSettings());
    // Both the line comment and the comment inside the array are kept, and the entry is inserted
    // after them.
    EXPECT_EQ(readFile(file).rfind("// mine\n[/* none yet */", 0), 0u);
    EXPECT_EQ(h.json(file), JSONValue(JSONArray{entryOnPort(8787)}));
}

}  // namespace
