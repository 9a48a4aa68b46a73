#include "provisioning/AiderIntegration.h"

#include <cmath>
#include <functional>

#include "model/ComposerModels.h"
#include "support/JSONWriter.h"
#include "support/LooseJSON.h"
#include "support/Text.h"

#include "unit/provisioning/ProvisioningTestSupport.h"
#include "unit/provisioning/PythonReadBack.h"

using namespace relayden;
using namespace relayden::testing;
namespace fs = std::filesystem;

namespace {

const auto kAider = AgentIntegrationID::aider;

struct AiderHome : ProvisionerHome {
    fs::path config = home / ".aider.conf.yml";
    fs::path modelSettings = home / ".aider.model.settings.yml";
    fs::path metadata = home / ".aider.model.metadata.json";

    std::string block() const { return aiderConfigBlock(provisioner, RelaydenSettings()); }
    AgentIntegrationStatus status() const { return provisioner.status(kAider, RelaydenSettings()); }
    void install() const { provisioner.install(kAider, RelaydenSettings()); }
};

TEST(AiderIntegration, FreshInstallWritesThreeFilesThatLoad) {
    AiderHome h;
    EXPECT_EQ(h.status(), (AgentIntegrationStatus{kAider, false, h.config.string(), "Aider config not found", true}));
    h.install();
    EXPECT_EQ(readFile(h.config), h.block() + "\n");
    EXPECT_EQ(readFile(h.modelSettings), aiderModelSettingsBlock() + "\n");
    EXPECT_EQ(h.backups(h.config) + h.backups(h.modelSettings) + h.backups(h.metadata), 0u);
    EXPECT_EQ(h.status(),
              (AgentIntegrationStatus{kAider, true, h.config.string(), "OpenAI-compatible provider installed", true}));

    const auto loaded = yamlReadBack({readFile(h.config), readFile(h.modelSettings)});
    const auto& config = loaded[0];
    ASSERT_TRUE(config);
    EXPECT_EQ(*config, JSONValue(JSONObject{{"model", "openai/composer-2.5"},
                                            {"weak-model", "openai/composer-2.5-fast"},
                                            {"editor-model", "openai/composer-2.5-fast"},
                                            {"openai-api-base", "http://127.0.0.1:8787/v1"},
                                            {"openai-api-key", "nimbus-quart"},
                                            {"model-settings-file", h.modelSettings.string()},
                                            {"model-metadata-file", h.metadata.string()},
                                            {"show-model-warnings", false},
                                            {"check-model-accepts-settings", false}}));
    const auto& settings = loaded[1];
    ASSERT_TRUE(settings && settings->arrayValue());
    ASSERT_EQ(settings->arrayValue()->size(), ComposerModels::all().size());
    EXPECT_EQ((*settings->arrayValue())[1],
              JSONValue(JSONObject{{"name", "openai/composer-2.5-fast"},
                                   {"edit_format", "diff"},
                                   {"weak_model_name", "openai/composer-2.5-fast"},
                                   {"editor_model_name", "openai/composer-2.5-fast"},
                                   {"editor_edit_format", "editor-diff"},
                                   {"use_repo_map", true},
                                   {"use_temperature", false}}));

    // The costs survive the JSON writer and reader exactly.
    JSONValue metadata = h.json(h.metadata);
    for (const auto& model : ComposerModels::all()) {
        const JSONValue* entry = metadata.get("openai/" + model.id);
        ASSERT_TRUE(entry) << model.id;
        EXPECT_EQ(LooseJSON::numberOrBool(entry->get("input_cost_per_token")), model.inputCost / 1000000);
        EXPECT_EQ(LooseJSON::numberOrBool(entry->get("output_cost_per_token")), model.outputCost / 1000000);
        EXPECT_EQ(LooseJSON::truncatedIntegerOrBool(entry->get("max_input_tokens")), model.contextWindow);
        EXPECT_EQ(LooseJSON::trimmedText(entry->get("litellm_provider")), "openai");
    }
    EXPECT_EQ(*metadata.get("openai/composer-2.5")->get("input_cost_per_token"), JSONValue(0.0000005));

    // Reinstalling writes the same bytes and no backups.
    const std::string before[] = {readFile(h.config), readFile(h.modelSettings), readFile(h.metadata)};
    h.install();
    EXPECT_EQ(readFile(h.config), before[0]);
    EXPECT_EQ(readFile(h.modelSettings), before[1]);
    EXPECT_EQ(readFile(h.metadata), before[2]);
    EXPECT_EQ(h.backups(h.config) + h.backups(h.modelSettings) + h.backups(h.metadata), 0u);

    EXPECT_EQ(h.provisioner.status(kAider, settingsOnPort(1234)).detail, "Provider found with a different local URL");
    fs::remove(h.modelSettings);
    EXPECT_EQ(h.status().detail, "Provider needs update");
    EXPECT_FALSE(h.status().installed);
}

// Before-file -> what stays of it; our block follows after one blank line (inside the
// document, in the file's line ending), and PyYAML, which Aider uses, loads the result.
// The user's own setting of one of our keys stays commented out where it stood, every
// line of it; our earlier block goes.
TEST(AiderIntegration, TheUsersOwnSettingsOfOurKeysStayCommentedOut) {
    struct Case {
        const char* name;
        std::string before, kept;
        std::string after = "";  // what follows the block
    };
    const Case cases[] = {
        {"model line commented out, other keys and comments stay", "# my settings\nmodel: gpt-4\ndark-mode: true\n",
         "# my settings\n# model: gpt-4\ndark-mode: true"},
        {"indented key under another stays", "env:\n  openai-api-key: my-key\n", "env:\n  openai-api-key: my-key"},
        {"old block and stray keys", "weak-model: x\n# relayden-aider-start\nmodel: y\n# relayden-aider-end\nz: 1\n",
         "# weak-model: x\nz: 1"},
        {"CR LF", "model: gpt-4\r\ndark-mode: true\r\n# relayden-aider-start\r\nmodel: y\r\n# relayden-aider-end\r\n",
         "# model: gpt-4\ndark-mode: true"},
        // The value on the next line must not be left to join the key before it.
        {"value on the next line", "dark-mode: true\nopenai-api-key:\n  sk-user-secret\ncode-theme: monokai\n",
         "dark-mode: true\n# openai-api-key:\n#   sk-user-secret\ncode-theme: monokai"},
        {"folded value", "model: >-\n  gpt-4\n  turbo\ndark-mode: true\n", "# model: >-\n#   gpt-4\n#   turbo\ndark-mode: true"},
        {"literal value at the end, comment above the next key kept",
         "openai-api-key: |\n  sk-user\n  # not a comment\n# my theme\ncode-theme: monokai\nmodel: |\n  x\n",
         "# openai-api-key: |\n#   sk-user\n#   # not a comment\n# my theme\ncode-theme: monokai\n# model: |\n#   x"},
        {"quoted key", "\"model\": gpt-4\ndark-mode: true\n", "# \"model\": gpt-4\ndark-mode: true"},
        {"tab in a value, comments", "code-theme: \"mono\tkai\" # on\nmodel: gpt-4 # old\n",
         "code-theme: \"mono\tkai\" # on\n# model: gpt-4 # old"},
        {"document end marker", "dark-mode: true\nmodel: gpt-4\n...\n", "dark-mode: true\n# model: gpt-4", "...\n"},
        {"commented-out old block stays a comment", "#model: x\n#openai-api-key: y\ndark-mode: true\n",
         "#model: x\n#openai-api-key: y\ndark-mode: true"},
        // Aider's reader takes a key twice, the last one counting: each of ours is commented out.
        {"keys twice", "dark-mode: true\nmodel: a\ndark-mode: false\nmodel: b\n",
         "dark-mode: true\n# model: a\ndark-mode: false\n# model: b"},
    };
    std::vector<std::string> written;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AiderHome h;
        h.write(h.config, c.before);
        h.install();
        const bool crlf = c.before.find("\r\n") != std::string::npos;
        std::string expected = c.kept + "\n\n" + h.block() + "\n" + c.after;
        if (crlf) expected = text::replaceAll(expected, "\n", "\r\n");
        written.push_back(readFile(h.config));
        EXPECT_EQ(written.back(), expected);
        EXPECT_TRUE(h.status().installed);
        h.install();
        EXPECT_EQ(readFile(h.config), expected);
        EXPECT_EQ(h.backups(h.config), 1u);
    }
    const auto loaded = yamlReadBack(written);
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_TRUE(loaded[i]);
        EXPECT_EQ(*loaded[i]->getString("model"), "openai/composer-2.5");
        EXPECT_EQ(*loaded[i]->getString("openai-api-key"), "nimbus-quart");
    }
}

TEST(AiderIntegration, RefusedFilesStayAsTheyWere) {
    struct Case {
        const char* name;
        std::string config, modelSettings, reason;
        bool settingsRefused = false;
    };
    const Case cases[] = {
        {"flow mapping", "{dark-mode: true, model: gpt-4}\n", "", "one flow mapping"},
        {"end marker deleted", "dark-mode: true\n# relayden-aider-start\nmodel: x\ncode-theme: monokai\n", "",
         "line 2 holds \"# relayden-aider-start\" without"},
        {"flow list of model settings", "", "[{name: gpt-4, edit_format: whole}]\n", "flow style", true},
        {"model settings not a list", "", "name: gpt-4\n", "does not hold a list", true},
        {"model settings end marker deleted", "", "# relayden-aider-model-settings-start\n- name: gpt-4\n",
         "line 1 holds", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AiderHome h;
        if (!c.config.empty()) h.write(h.config, c.config);
        if (!c.modelSettings.empty()) h.write(h.modelSettings, c.modelSettings);
        h.write(h.metadata, "{\"gpt-x\": {\"max_tokens\": 5}}");
        const std::string error = installError(h.provisioner, kAider, RelaydenSettings());
        const fs::path refused = c.settingsRefused ? h.modelSettings : h.config;
        EXPECT_EQ(error.rfind(refused.string() + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // Every file as it was: the metadata, which was fine, was not written either.
        EXPECT_EQ(readFile(h.metadata), "{\"gpt-x\": {\"max_tokens\": 5}}");
        if (!c.config.empty())
            EXPECT_EQ(readFile(h.config), c.config);
        else
            EXPECT_FALSE(fs::exists(h.config));
        if (!c.modelSettings.empty())
            EXPECT_EQ(readFile(h.modelSettings), c.modelSettings);
        else
            EXPECT_FALSE(fs::exists(h.modelSettings));
        EXPECT_EQ(h.backups(h.config) + h.backups(h.modelSettings) + h.backups(h.metadata), 0u);
        EXPECT_FALSE(h.status().installed);
    }
}

TEST(AiderIntegration, StatusReadsWhatAiderWouldLoad) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> change;
    };
    const Case cases[] = {
        {"block commented out", [](const std::string& t) { return "# " + text::replaceAll(t, "\n", "\n# "); }},
        {"a key of ours again after the block", [](const std::string& t) { return t + "model: gpt-4\n"; }},
        {"flow mapping in front", [](const std::string& t) { return "{a: 1}\n" + t; }},
        {"the key's value moved under another key",
         [](const std::string& t) { return text::replaceAll(t, "model: openai/composer-2.5\n", "x:\n  model: y\n"); }},
    };
    for (const auto& c : cases) {
        AiderHome h;
        h.install();
        ASSERT_TRUE(h.status().installed);
        h.write(h.config, c.change(readFile(h.config)));
        EXPECT_FALSE(h.status().installed) << c.name << "\n" << readFile(h.config);
    }
    AiderHome h;
    h.install();
    h.write(h.modelSettings, text::replaceAll(readFile(h.modelSettings), "- name: openai/composer-2.5\n",
                                              "# - name: openai/composer-2.5\n"));
    EXPECT_FALSE(h.status().installed) << "model settings entry commented out";
}

TEST(AiderIntegration, UserEntriesForOurModelsRemovedOthersKept) {
    struct Case {
        const char* name;
        std::string before, kept, indentation;
        std::vector<std::string> users;
    };
    const Case cases[] = {
        {"our model's entry goes whole, the comment above the next stays",
         "- name: gpt-4\n  edit_format: whole\n- name: openai/composer-2.5\n  edit_format: whole\n\n# mine\n"
         "- name: claude\n  use_repo_map: true\n",
         "- name: gpt-4\n  edit_format: whole\n\n# mine\n- name: claude\n  use_repo_map: true",
         "",
         {"gpt-4", "claude"}},
        {"list two spaces deep",
         "  - name: gpt-4\n    edit_format: whole\n  - name: openai/composer-2.5-fast\n",
         "  - name: gpt-4\n    edit_format: whole",
         "  ",
         {"gpt-4"}},
        {"quoted name, dash alone on its line",
         "-\n  name: \"openai/composer-2.5\"\n- name: gpt-4\n",
         "- name: gpt-4",
         "",
         {"gpt-4"}},
        {"document end marker", "- name: gpt-4\n...\n", "- name: gpt-4", "", {"gpt-4"}},
    };
    std::vector<std::string> written;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AiderHome h;
        h.write(h.modelSettings, c.before);
        h.install();
        std::string block;
        const std::string ours = aiderModelSettingsBlock();
        for (std::string_view line : text::components(ours, "\n")) block += c.indentation + std::string(line) + "\n";
        const bool endMarker = text::contains(c.before, "...");
        written.push_back(readFile(h.modelSettings));
        EXPECT_EQ(written.back(), c.kept + "\n\n" + block + (endMarker ? "...\n" : ""));
        EXPECT_TRUE(h.status().installed);
    }
    const auto loaded = yamlReadBack(written);
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_TRUE(loaded[i] && loaded[i]->arrayValue());
        std::vector<std::string> names, expected = cases[i].users;
        for (const auto& item : *loaded[i]->arrayValue()) names.push_back(*item.getString("name"));
        for (const auto& model : ComposerModels::all()) expected.push_back("openai/" + model.id);
        EXPECT_EQ(names, expected);
    }
}

// The model-settings and metadata files the user's configuration names keep loading:
// our entries go into them, and the configuration goes on naming them.
TEST(AiderIntegration, FilesTheUserNamedGetOurEntries) {
    AiderHome h;
    const fs::path settings = h.home / "dotfiles" / "aider-models.yml";
    const fs::path metadata = h.home / "dotfiles" / "aider-metadata.json";
    const std::string config = "# mine\nmodel-settings-file: ~/dotfiles/aider-models.yml\nmodel-metadata-file: \"" +
                               metadata.string() + "\"\ndark-mode: true\n";
    h.write(h.config, config);
    h.write(settings, "- name: gpt-4\n  edit_format: whole\n");
    h.write(metadata, "{\"gpt-4\": {\"max_tokens\": 5}}");
    h.install();

    EXPECT_FALSE(fs::exists(h.modelSettings));
    EXPECT_FALSE(fs::exists(h.metadata));
    EXPECT_EQ(readFile(settings), "- name: gpt-4\n  edit_format: whole\n\n" + aiderModelSettingsBlock() + "\n");
    EXPECT_EQ(*h.json(metadata).get("gpt-4"), JSONValue(JSONObject{{"max_tokens", 5}}));
    EXPECT_TRUE(h.json(metadata).get("openai/composer-2.5"));
    const std::string written = readFile(h.config);
    EXPECT_EQ(written.rfind(config + "\n# relayden-aider-start\n", 0), 0u) << written;
    EXPECT_FALSE(text::contains(written.substr(config.size()), "-file:")) << written;
    auto loaded = yamlReadBack(h.config);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded->getString("model-settings-file"), "~/dotfiles/aider-models.yml");
    EXPECT_EQ(*loaded->getString("model-metadata-file"), metadata.string());
    EXPECT_EQ(*loaded->getString("model"), "openai/composer-2.5");
    EXPECT_TRUE(h.status().installed);
    h.install();
    EXPECT_EQ(readFile(h.config), written);
    EXPECT_EQ(h.backups(settings) + h.backups(metadata) + h.backups(h.config), 3u);

    // Their file loses our entries: the status says so.
    h.write(settings, "- name: gpt-4\n");
    EXPECT_FALSE(h.status().installed);

    // A path relative to wherever Aider runs names no one file.
    AiderHome relative;
    relative.write(relative.config, "model-settings-file: models.yml\n");
    EXPECT_NE(installError(relative.provisioner, kAider, RelaydenSettings())
                  .find(relative.config.string() + ": line 1 names \"model-settings-file: models.yml\", a path"),
              std::string::npos);
    EXPECT_EQ(readFile(relative.config), "model-settings-file: models.yml\n");
}

// Other models stay; in ours only our members are set, and what the user added stays.
TEST(AiderIntegration, MetadataKeepsOtherModelsAndSetsOurMembers) {
    AiderHome h;
    h.write(h.metadata, R"({"gpt-x": {"max_tokens": 5}, "openai/composer-2.5": {"extra": 1, "max_tokens": 1}})");
    h.install();
    JSONValue metadata = h.json(h.metadata);
    EXPECT_EQ(*metadata.get("gpt-x"), JSONValue(JSONObject{{"max_tokens", 5}}));
    EXPECT_EQ(metadata.get("openai/composer-2.5")->objectValue()->size(), 8u);
    EXPECT_EQ(*metadata.get("openai/composer-2.5")->get("extra"), JSONValue(1));
    EXPECT_EQ(*metadata.get("openai/composer-2.5")->get("max_tokens"), JSONValue(65536));
    EXPECT_TRUE(h.status().installed);
    EXPECT_EQ(h.backups(h.metadata), 1u);
}

TEST(AiderIntegration, NoFileWrittenWhenOneCannotBe) {
    {
        AiderHome h;
        h.write(h.metadata, "[1]");
        EXPECT_EQ(installError(h.provisioner, kAider, RelaydenSettings()),
                  h.metadata.string() + ": the file must hold a JSON object.");
        EXPECT_FALSE(fs::exists(h.modelSettings));
        EXPECT_FALSE(fs::exists(h.config));
    }
    {
        AiderHome h;
        h.write(h.metadata, "{");
        EXPECT_EQ(installError(h.provisioner, kAider, RelaydenSettings()),
                  h.metadata.string() + ": line 1, column 2: expected a key in double quotes");
        EXPECT_FALSE(fs::exists(h.config));
    }
    {
        // A folder where the model-settings file should be: found while reading, before any file is written.
        AiderHome h;
        fs::create_directories(h.modelSettings / "x");
        EXPECT_THROW(h.install(), std::system_error);
        EXPECT_FALSE(fs::exists(h.metadata));
        EXPECT_FALSE(fs::exists(h.config));
    }
}

TEST(AiderIntegration, ConfigValuesAsAiderWouldReadThem) {
    struct Case {
        const char* name;
        std::string from, to;
        bool installed;
    };
    const Case cases[] = {
        {"False in capitals", "show-model-warnings: false", "show-model-warnings: False", true},
        {"no is not false", "show-model-warnings: false", "show-model-warnings: no", false},
        {"quoted model", "\nmodel: openai/composer-2.5\n", "\nmodel: \"openai/composer-2.5\"\n", true},
        {"model with a comment", "\nmodel: openai/composer-2.5\n", "\nmodel: openai/composer-2.5 # main\n", true},
        {"other key", "openai-api-key: nimbus-quart", "openai-api-key: other", false},
    };
    for (const auto& c : cases) {
        AiderHome h;
        h.install();
        h.write(h.config, text::replaceAll(readFile(h.config), c.from, c.to));
        EXPECT_EQ(h.status().installed, c.installed) << c.name;
        if (!c.installed) {
            EXPECT_EQ(h.status().detail, "Provider needs update") << c.name;
        }
    }
    AiderHome h;
    h.install();
    h.write(h.metadata, text::replaceAll(readFile(h.metadata), "65536", "\"65536\""));
    EXPECT_TRUE(h.status().installed) << "digits as text";
    JSONValue metadata = h.json(h.metadata);
    JSONObject entry = *metadata.get("openai/composer-2.5")->objectValue();
    entry.set("input_cost_per_token", std::nextafter(0.0000005, 1.0));
    JSONObject root = *metadata.objectValue();
    root.set("openai/composer-2.5", std::move(entry));
    h.write(h.metadata, *JSONWriter::write(JSONValue(std::move(root)), JSONStyle::prettySorted()));
    EXPECT_FALSE(h.status().installed) << "cost off in the last digit";
}

TEST(AiderIntegration, PathsWithLineBreaksAndQuotesStayOneValue) {
    TempDir dir;
    const fs::path home = dir.path() / "odd \"home\"\nwith\\lines";
    AgentProvisioner provisioner(home, {}, ConfigFileAccess([] { return 77; }));
    provisioner.install(kAider, RelaydenSettings());
    EXPECT_EQ(text::components(readFile(home / ".aider.conf.yml"), "\n").size(), 12u);
    auto config = yamlReadBack(home / ".aider.conf.yml");
    ASSERT_TRUE(config);
    EXPECT_EQ(*config->getString("model-settings-file"), (home / ".aider.model.settings.yml").string());
    EXPECT_EQ(*config->getString("model-metadata-file"), (home / ".aider.model.metadata.json").string());
    EXPECT_TRUE(provisioner.status(kAider, RelaydenSettings()).installed);
}

}  // namespace
