/*
 * Tests for the Continue integration, which writes a marked block of Composer model entries into
 * the top-level "models" list of the user's YAML config. Each test writes a starting file into a
 * fresh ProvisionerHome, then runs install or status. It compares the exact text written, the
 * number of backups kept, and the detail the status reports. Installed files are also read back
 * through yamlReadBack, so the model names a YAML reader finds are checked as well as the bytes.
 * The helpers above the tests build the expected text from the same block the installer writes.
 */
#include "provisioning/ContinueIntegration.h"

#include "model/ComposerModels.h"
#include "support/Text.h"

#include "unit/provisioning/ProvisioningTestSupport.h"
#include "unit/provisioning/PythonReadBack.h"

using namespace relayden;
using namespace relayden::testing;
namespace fs = std::filesystem;

namespace {

const auto kContinue = AgentIntegrationID::continueDev;
// The header that install puts at the top of a file lacking a name and version; fresh installs and
// header-adding cases expect exactly these three lines.
const std::string kHeader = "name: Relayden\nversion: 1.0.0\nschema: v1\n";

// Every test reads and writes the config at this path under the test home.
fs::path continueFile(const ProvisionerHome& h) { return h.home / ".continue" / "config.yaml"; }

// The exact block install writes for a port. The default 8787 gives the same text as install with
// default RelaydenSettings(), as the fresh-install test shows.
std::string block(std::uint16_t port = 8787) { return continueModelsBlock(settingsOnPort(port)); }

// The model names of the top-level "models" list of a loaded file.
std::vector<std::string> loadedModelNames(const std::optional<JSONValue>& root) {
    std::vector<std::string> names;
    // A root that did not load gives no names, so a file that fails to parse can never match a
    // non-empty expected list.
    if (!root) return names;
    const JSONArray* models = root->getArray("models");
    if (!models) return names;
    // An entry without a string name still counts as "?", so a wrong number of entries shows up in
    // the comparison instead of being skipped.
    for (const auto& m : *models) names.push_back(m.getString("name") ? *m.getString("name") : "?");
    return names;
}

// The block with its entries at another column than two spaces.
std::string reindented(const std::string& b, const std::string& indentation) {
    std::string s;
    // Drops the first two characters of each line and prefixes the new indentation. This relies on
    // every block line starting with two spaces. For example, "    provider: openai" with an
    // indentation of "    " becomes "      provider: openai", so nesting is kept.
    for (std::string_view line : text::components(b, "\n")) s += indentation + std::string(line.substr(2)) + "\n";
    // Removes the newline added after the last line, so the result ends without one, like block()
    // does.
    s.pop_back();
    return s;
}

// Turns every LF into CR LF, giving the text expected when the installer copies a file's CR LF
// line ends into its own lines.
std::string crlf(const std::string& text) { return text::replaceAll(text, "\n", "\r\n"); }

std::vector<std::string> catalogueNames() {
    std::vector<std::string> names;
    // Names in catalogue order, which is the order of entries in the block.
    for (const auto& model : ComposerModels::all()) names.push_back(model.name);
    return names;
}

std::string commentedOut(const std::string& text) {
    std::string out;
    // Puts "# " before each line and joins the lines with newlines, with none at the end. For
    // example, "a\nb" becomes "# a\n# b".
    for (std::string_view line : text::components(text, "\n")) out += (out.empty() ? "# " : "\n# ") + std::string(line);
    return out;
}

// Only the entries of the fast models: their lines hold the names and ids of the others too.
std::string fastEntriesOnly() {
    std::string text;
    for (const auto& model : ComposerModels::all())
        if (text::endsWith(model.id, "-fast")) text += "name: " + model.name + "\nmodel: " + model.id + "\n";
    return text;
}

TEST(ContinueIntegration, ModelsBlockLines) {
    const std::string written = block();
    std::vector<std::string_view> lines = text::components(written, "\n");
    // Two marker lines plus twelve lines per catalogue model, the size of each entry as the first
    // one is spelled out below.
    ASSERT_EQ(lines.size(), 2 + 12 * ComposerModels::all().size());
    // The start marker, the whole first entry (twelve lines) and the name line of the second
    // entry.
    const std::vector<std::string_view> first(lines.begin(), lines.begin() + 14);
    EXPECT_EQ(first, (std::vector<std::string_view>{
                         "  # relayden-start", "  - name: Composer 2.5", "    provider: openai",
                         "    model: composer-2.5", "    apiBase: http://127.0.0.1:8787/v1", "    apiKey: nimbus-quart",
                         "    roles:", "      - chat", "      - edit", "      - apply", "    capabilities:",
                         "      - tool_use", "      - image_input", "  - name: Composer 2.5 Fast"}));
    EXPECT_EQ(lines.back(), "  # relayden-end");
}

TEST(ContinueIntegration, FreshInstallLoadsAndReadsInstalled) {
    ProvisionerHome h;
    const fs::path file = continueFile(h);
    // Before any file exists, the status is not installed and reports the file's path.
    EXPECT_EQ(h.provisioner.status(kContinue, RelaydenSettings()),
              (AgentIntegrationStatus{kContinue, false, file.string(), "Continue config not found", true}));
    h.provisioner.install(kContinue, RelaydenSettings());
    // Continue refuses a file without its name and version: a new file carries them first.
    EXPECT_EQ(readFile(file), kHeader + "models:\n" + block() + "\n");
    // No backup is taken when there was no file to back up.
    EXPECT_EQ(h.backups(file), 0u);
    auto root = yamlReadBack(file);
    ASSERT_TRUE(root);
    EXPECT_EQ(*root->getString("name"), "Relayden");
    EXPECT_EQ(*root->getString("version"), "1.0.0");
    const JSONValue& model = (*root->getArray("models"))[0];
    EXPECT_EQ(*model.getString("apiBase"), "http://127.0.0.1:8787/v1");
    EXPECT_EQ(*model.getString("model"), "composer-2.5");
    EXPECT_EQ(loadedModelNames(root), catalogueNames());
    EXPECT_EQ(h.provisioner.status(kContinue, RelaydenSettings()),
              (AgentIntegrationStatus{kContinue, true, file.string(), "Composer models installed", true}));
    // The same installed file checked against another port counts as a different URL, not as
    // missing.
    EXPECT_EQ(h.provisioner.status(kContinue, settingsOnPort(1234)).detail, "Provider found with a different local URL");

    // Installing again over identical text still leaves no backup.
    h.provisioner.install(kContinue, RelaydenSettings());
    EXPECT_EQ(h.backups(file), 0u);
}

// Existing file -> the installed text, and the model names a YAML reader then finds.
TEST(ContinueIntegration, InstallIntoExistingFiles) {
    const std::string b = block();
    struct Case {
        const char* name;
        std::string before, after;
        std::vector<std::string> names;
    };
    const std::vector<std::string> ours = catalogueNames();
    // Expected names put ours first, because the block goes at the top of the list, above the
    // user's own entries.
    std::vector<std::string> oursThenMine = ours, oursThenA = ours;
    oursThenMine.insert(oursThenMine.end(), {"a", "b"});
    oursThenA.push_back("a");
    const Case cases[] = {
        {"other keys, no models", "\n\nname: Mine\nversion: 2\ncontext:\n  - provider: code\n\n",
         "name: Mine\nversion: 2\ncontext:\n  - provider: code\n\nmodels:\n" + b + "\n", ours},
        {"models with entries of the user's own",
         "name: Mine\nversion: 2\nmodels:\n  - name: a\n    provider: ollama\n  - name: b\n    provider: ollama\n",
         "name: Mine\nversion: 2\nmodels:\n" + b +
             "\n  - name: a\n    provider: ollama\n  - name: b\n    provider: ollama\n",
         oursThenMine},
        {"empty flow list", "name: Mine\nversion: 2\nmodels: []\nrules: []\n",
         "name: Mine\nversion: 2\nmodels:\n" + b + "\nrules: []\n", ours},
        {"empty flow list with a comment", "name: Mine\nversion: 2\nmodels: [] # none yet\n",
         "name: Mine\nversion: 2\nmodels: # none yet\n" + b + "\n", ours},
        {"comment after the key", "name: Mine\nversion: 2\nmodels: # list\n",
         "name: Mine\nversion: 2\nmodels: # list\n" + b + "\n", ours},
        // Our entries take the column of the user's: at any other they would not parse.
        {"entries at the key's column", "name: Mine\nversion: 2\nmodels:\n- name: a\n- name: b\n",
         "name: Mine\nversion: 2\nmodels:\n" + reindented(b, "") + "\n- name: a\n- name: b\n", oursThenMine},
        {"entries four spaces deep", "name: Mine\nversion: 2\nmodels:\n    - name: a\n    - name: b\n",
         "name: Mine\nversion: 2\nmodels:\n" + reindented(b, "    ") + "\n    - name: a\n    - name: b\n",
         oursThenMine},
        {"entries eight spaces deep after a comment",
         "name: Mine\nversion: 2\nmodels:\n  # mine\n        - name: a\n          provider: ollama\n",
         "name: Mine\nversion: 2\nmodels:\n" + reindented(b, "        ") +
             "\n  # mine\n        - name: a\n          provider: ollama\n",
         oursThenA},
        {"empty flow list with spaces inside", "name: Mine\nversion: 2\nmodels: [ ]\n",
         "name: Mine\nversion: 2\nmodels:\n" + b + "\n", ours},
        {"empty flow list with spaces and a comment", "name: Mine\nversion: 2\nmodels: []  # none yet\n",
         "name: Mine\nversion: 2\nmodels: # none yet\n" + b + "\n", ours},
        {"nested models key is not ours", "name: Mine\nversion: 2\nx:\n  models:\n    - a\n",
         "name: Mine\nversion: 2\nx:\n  models:\n    - a\n\nmodels:\n" + b + "\n", ours},
        {"name without version gains version and schema", "name: Mine\nmodels:\n",
         "version: 1.0.0\nschema: v1\n\nname: Mine\nmodels:\n" + b + "\n", ours},
        {"old block replaced where it stood",
         "name: Mine\nversion: 2\nmodels:\n  - name: a\n" + block(1234) + "\n  - name: b\n",
         "name: Mine\nversion: 2\nmodels:\n" + b + "\n  - name: a\n  - name: b\n", oursThenMine},
        {"CR LF lines copied through, ours in CR LF too", "name: Mine\r\nversion: 2\r\nmodels:\r\n  - name: a\r\n",
         "name: Mine\r\nversion: 2\r\nmodels:\r\n" + crlf(b) + "\r\n  - name: a\r\n", oursThenA},
        {"CR LF file with our earlier block",
         "name: Mine\r\nversion: 2\r\nmodels: []\r\n  # relayden-start\r\n  - name: old\r\n  # relayden-end\r\n",
         "name: Mine\r\nversion: 2\r\nmodels:\r\n" + crlf(b) + "\r\n", ours},
        {"quoted key", "name: Mine\nversion: 2\n\"models\":\n  - name: a\n",
         "name: Mine\nversion: 2\n\"models\":\n" + b + "\n  - name: a\n", oursThenA},
        // Keys before the "---" would make a document of their own.
        {"explicit document start", "# mine\n---\nrules:\n  - Be brief\n",
         "# mine\n---\nname: Relayden\nversion: 1.0.0\nschema: v1\n\nrules:\n  - Be brief\n\nmodels:\n" + b + "\n",
         ours},
        {"document end marker", "name: Mine\nversion: 2\n...\n# after\n",
         "name: Mine\nversion: 2\n\nmodels:\n" + b + "\n...\n# after\n", ours},
        {"null spelled out", "name: Mine\nversion: 2\nmodels: ~ # later\n",
         "name: Mine\nversion: 2\nmodels: # later\n" + b + "\n", ours},
        {"tabs in values, comments",
         "name: \"Mine\tand tabs\" # mine\nversion: 2\nmodels: # list\n  - name: a # first\n",
         "name: \"Mine\tand tabs\" # mine\nversion: 2\nmodels: # list\n" + b + "\n  - name: a # first\n", oursThenA},
        {"an old block the user commented out stays a comment",
         "name: Mine\nversion: 2\nmodels:\n#  # relayden-start\n#  - name: Composer 2.5\n#  # relayden-end\n  - name: "
         "a\n",
         "name: Mine\nversion: 2\nmodels:\n" + b +
             "\n#  # relayden-start\n#  - name: Composer 2.5\n#  # relayden-end\n  - name: a\n",
         oursThenA},
        // Our entries known by what they are when the user took our markers away.
        {"our entries without the markers",
         "name: Mine\nversion: 2\nmodels:\n  - name: a\n" +
             text::replaceAll(text::replaceAll(block(1234), "  # relayden-start\n", ""), "\n  # relayden-end", "") +
             "\n",
         "name: Mine\nversion: 2\nmodels:\n" + b + "\n  - name: a\n", oursThenA},
        // A "#" line inside a rule's text is the rule's, not our marker.
        {"a rule whose text starts like our marker",
         "name: Mine\nversion: 2\nrules:\n  - |\n    # relayden-start\n    Be brief\nmodels:\n  - name: a\n",
         "name: Mine\nversion: 2\nrules:\n  - |\n    # relayden-start\n    Be brief\nmodels:\n" + b +
             "\n  - name: a\n",
         oursThenA},
        {"leading comments stay above the header we add", "# my config\n# more\nmodels:\n  - name: a\n",
         "# my config\n# more\n" + kHeader + "\nmodels:\n" + b + "\n  - name: a\n", oursThenA},
        {"comments only", "# my config\n", "# my config\n\n" + kHeader + "models:\n" + b + "\n", ours},
        {"anchors and aliases of the user's elsewhere",
         "name: Mine\nversion: 2\nroles: &r [chat]\nmodels:\n  - name: a\n    roles: *r\n",
         "name: Mine\nversion: 2\nroles: &r [chat]\nmodels:\n" + b + "\n  - name: a\n    roles: *r\n", oursThenA},
    };
    // Texts are gathered so they can be read back together after the loop, indexed in step with
    // the cases.
    std::vector<std::string> written;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProvisionerHome h;
        const fs::path file = continueFile(h);
        h.write(file, c.before);
        h.provisioner.install(kContinue, RelaydenSettings());
        written.push_back(readFile(file));
        EXPECT_EQ(written.back(), c.after);
        // An existing file gets exactly one backup on the first install that changes it.
        EXPECT_EQ(h.backups(file), 1u);
        EXPECT_TRUE(h.provisioner.status(kContinue, RelaydenSettings()).installed);
        // A second install must reproduce the same text and add no further backup.
        h.provisioner.install(kContinue, RelaydenSettings());
        EXPECT_EQ(readFile(file), c.after);
        EXPECT_EQ(h.backups(file), 1u);
    }
    const auto loaded = yamlReadBack(written);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(loadedModelNames(loaded[i]), cases[i].names) << cases[i].name;
}

// Without our markers, an entry is ours only when it is one of ours whole: a copy of ours
// the user changed, and one that points at a Relayden on another machine, are theirs and
// outlive any number of port changes, comments and all.
TEST(ContinueIntegration, EntriesOfTheUsersThatLookLikeOursStay) {
    // A hand-written entry that shares our provider, model, apiBase and apiKey but has its own
    // name, roles and comment, so it is not one of ours whole.
    const std::string copied = "  # my autocomplete\n  - name: Composer autocomplete\n    provider: openai\n"
                               "    model: composer-2.5-fast\n    apiBase: http://127.0.0.1:8787/v1\n"
                               "    apiKey: nimbus-quart\n    roles:\n      - autocomplete\n";
    // The whole block without its markers, with every apiBase pointing at another host.
    const std::string elsewhere = text::replaceAll(
        text::replaceAll(text::replaceAll(block(), "  # relayden-start\n", ""), "\n  # relayden-end", ""),
        "http://127.0.0.1:8787/v1", "http://192.168.1.20:8787/v1");
    ProvisionerHome h;
    const fs::path file = continueFile(h);
    h.provisioner.install(kContinue, RelaydenSettings());
    // The installed file ends inside the models list, so both additions join the list after our
    // block.
    h.write(file, readFile(file) + copied + elsewhere + "\n");
    // Each port change reinstalls, and each time both user texts must survive verbatim, comments
    // included.
    for (std::uint16_t port : {8788, 8789, 8790, 8791}) {
        h.provisioner.install(kContinue, settingsOnPort(port));
        EXPECT_TRUE(h.provisioner.status(kContinue, settingsOnPort(port)).installed);
        const std::string text = readFile(file);
        EXPECT_TRUE(text::contains(text, copied)) << text;
        EXPECT_TRUE(text::contains(text, elsewhere)) << text;
    }
    // Expected names: our fresh entries, then the copied entry, then the full catalogue again from
    // the copy that points elsewhere.
    std::vector<std::string> names = catalogueNames();
    names.push_back("Composer autocomplete");
    for (const auto& name : catalogueNames()) names.push_back(name);
    EXPECT_EQ(loadedModelNames(yamlReadBack(file)), names);
}

TEST(ContinueIntegration, StatusDetails) {
    struct Case {
        const char* name;
        std::string text;
        bool installed;
        std::string detail;
    };
    const Case cases[] = {
        {"our block without the name and version Continue needs", "models:\n" + block() + "\n", false,
         "Provider needs update"},
        {"empty file", "", false, "Ready to install"},
        // Our lines somewhere in the text are not our entries in the models list. With a
        // key twice, Continue refuses the file, and the check says it could not read it.
        {"the right lines outside the models list",
         kHeader +
             "# relayden-start\n# relayden-end\nprovider: openai\napiBase: http://127.0.0.1:8787/v1\n"
             "apiKey: nimbus-quart\n" +
             fastEntriesOnly(),
         false, "Could not check the config file"},
        {"our entries under another key", kHeader + "x-models:\n" + block() + "\n", false, "Provider needs update"},
        // What the user adds inside one of our entries is theirs; a value of ours they
        // change makes the entry theirs.
        {"a key added to our entries by hand",
         kHeader + "models:\n" + text::replaceAll(block(), "      - image_input", "      - image_input\n    env: x") +
             "\n",
         true, "Composer models installed"},
        {"an entry of ours changed by hand",
         kHeader + "models:\n" + text::replaceAll(block(), "      - apply\n", "") + "\n", false, "Provider needs update"},
        // Recognised by what they are, with the markers tidied away.
        {"our entries without the markers",
         kHeader + "models:\n" + text::replaceAll(text::replaceAll(block(), "  # relayden-start\n", ""),
                                                  "\n  # relayden-end", "") +
             "\n",
         true, "Composer models installed"},
        {"our block commented out", kHeader + "models:\n" + commentedOut(block()) + "\n", false,
         "Provider needs update"},
        {"a second models key after ours", kHeader + "models:\n" + block() + "\nmodels:\n  - name: a\n", false,
         "Could not check the config file"},
        {"other port", kHeader + "models:\n" + block(9000) + "\n", false, "Provider found with a different local URL"},
        // Continue could not load this: the user's entry is four spaces deep, ours two.
        {"our block in a file that does not parse", kHeader + "models:\n" + block() + "\n    - name: a\n", false,
         "Could not check the config file"},
        // What Continue reads (YAML 1.2) and libyaml alone would not.
        {"a tab after a dash, LS in a comment",
         kHeader + "# mine\u2028too\nrules:\n  -\tBe brief\nmodels:\n" + block() + "\n", true,
         "Composer models installed"},
    };
    // Status only, with no install, so each detail comes from reading the text as it was written.
    for (const auto& c : cases) {
        ProvisionerHome h;
        h.write(continueFile(h), c.text);
        auto status = h.provisioner.status(kContinue, RelaydenSettings());
        EXPECT_EQ(status.installed, c.installed) << c.name;
        EXPECT_EQ(status.detail, c.detail) << c.name;
    }
}

// Files whose "models" our lines cannot join, or that Continue could not load: the install
// names the file and why, and leaves it as it was.
TEST(ContinueIntegration, RefusedFilesStayAsTheyWere) {
    struct Case {
        const char* name;
        std::string before, reason;
    };
    const Case cases[] = {
        {"flow list on one line", "name: Mine\nversion: 2\nmodels: [{name: a, provider: ollama}]\n",
         "The top-level \"models\" on line 3 is a flow list"},
        {"flow list over several lines", "name: Mine\nversion: 2\nmodels: [\n  {name: a},\n  {name: b}\n]\n",
         "The top-level \"models\" on line 3 is a flow list"},
        {"anchored list", "name: Mine\nversion: 2\nmodels: &m\n  - name: a\nother: *m\n", "carries an anchor (&m)"},
        {"alias of a list elsewhere", "name: Mine\nversion: 2\ndefs: &m\n  - name: a\nmodels: *m\n",
         "is an alias (*m)"},
        {"JSON-style file", "{\"name\": \"Mine\", \"version\": \"2\", \"models\": []}\n", "one flow mapping"},
        {"models twice", "name: Mine\nversion: 2\nmodels:\n  - name: a\nmodels:\n  - name: b\n",
         "the key \"models\" appears twice in one mapping (lines 3 and 5)"},
        {"our end marker deleted",
         "name: Mine\nversion: 2\nmodels:\n  # relayden-start\n  - name: Composer 2.5\n    provider: openai\n"
         "  - name: mine\ncontext:\n  - provider: code\n",
         "line 4 holds \"# relayden-start\" without a \"# relayden-end\" after it"},
        {"two documents", "name: a\nversion: 2\n---\nname: b\n", "a second document begins here"},
        {"a list at the top", "- a\n- b\n", "does not hold \"key: value\" settings"},
        {"models as text", "name: Mine\nversion: 2\nmodels: none\n", "is not a list"},
        // Our reader may be stricter than Continue's: the line is named, not the file blamed.
        {"tab-indented entries", "name: Mine\nversion: 2\nmodels:\n\t- name: a\n",
         "Relayden's YAML reader cannot take line 4 (column 1: "},
        {"a comment indented by a tab", "name: Mine\nversion: 2\nmodels:\n  - name: a\n\t# mine\n",
         "; it is indented with a tab), so the file was left as it was. Indent that line with spaces and install again."},
        {"CR LF flow list", "name: Mine\r\nversion: 2\r\nmodels: [a]\r\n", "is a flow list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProvisionerHome h;
        const fs::path file = continueFile(h);
        h.write(file, c.before);
        const std::string error = installError(h.provisioner, kContinue, RelaydenSettings());
        // rfind at position 0 works as a starts-with check: the message must begin with the full
        // path and ": ".
        EXPECT_EQ(error.rfind(file.string() + ": ", 0), 0u) << error;
        // Only a distinctive part of the reason is matched, so the wording around it can differ.
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // A refused install leaves the bytes untouched, takes no backup and does not count as
        // installed.
        EXPECT_EQ(readFile(file), c.before);
        EXPECT_EQ(h.backups(file), 0u);
        EXPECT_FALSE(h.provisioner.status(kContinue, RelaydenSettings()).installed);
    }
}

}  // namespace
