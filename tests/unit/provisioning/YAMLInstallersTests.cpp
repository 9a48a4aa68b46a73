// What a user writes into the YAML files the Continue and Aider installs wrote survives a
// port change: a comment line before any of their lines, and an entry at every boundary
// between the entries of the list or mapping we write into, our blocks included.

#include "model/ComposerModels.h"
#include "provisioning/AiderIntegration.h"
#include "provisioning/ContinueIntegration.h"
#include "support/Text.h"

#include "unit/provisioning/ProvisioningTestSupport.h"
#include "unit/provisioning/PythonReadBack.h"

using namespace relayden;
using namespace relayden::testing;
namespace fs = std::filesystem;

namespace {

// One file an install writes, and a user's entry for the list or mapping we write into.
struct WrittenFile {
    const char* name;
    AgentIntegrationID agent;
    fs::path (*path)(const ProvisionerHome&);
    std::string entry;
    // Where an entry of the list or mapping begins: a boundary between two.
    bool (*startsEntry)(std::string_view line);
};

bool isMarker(std::string_view line) { return text::startsWith(text::trimWhitespace(line), "# relayden-"); }

const WrittenFile kFiles[] = {
    // Ours end Continue's list, as when we created the file: an entry before our end line
    // is what the `yaml` package (2.9.1) writes when it appends a model to the list.
    {"Continue config.yaml", AgentIntegrationID::continueDev,
     [](const ProvisionerHome& h) { return h.home / ".continue" / "config.yaml"; },
     "  - name: Mine\n    provider: ollama\n    model: llama3",
     [](std::string_view line) { return text::startsWith(line, "  - ") || isMarker(line); }},
    // Every line starts a setting: a key of the user's above our end line too.
    {"Aider .aider.conf.yml", AgentIntegrationID::aider,
     [](const ProvisionerHome& h) { return h.home / ".aider.conf.yml"; }, "dark-mode: true",
     [](std::string_view) { return true; }},
    {"Aider .aider.model.settings.yml", AgentIntegrationID::aider,
     [](const ProvisionerHome& h) { return h.home / ".aider.model.settings.yml"; },
     "- name: mine/llama3\n  edit_format: whole",
     [](std::string_view line) { return text::startsWith(line, "- ") || isMarker(line); }},
};

std::string indentationOf(std::string_view line) { return std::string(line.substr(0, line.find_first_not_of(' '))); }

// `lines` with `inserted` before line `at` (at their count: after the last).
std::string withLinesAt(const std::vector<std::string_view>& lines, std::size_t at, const std::string& inserted) {
    std::string out;
    for (std::size_t i = 0; i <= lines.size(); ++i) {
        if (i == at) out += inserted + "\n";
        if (i < lines.size()) out += std::string(lines[i]) + "\n";
    }
    return out;
}

TEST(YAMLInstallers, WhatTheUserWroteAmongOurLinesSurvivesAPortChange) {
    for (const WrittenFile& f : kFiles) {
        SCOPED_TRACE(f.name);
        ProvisionerHome h;
        const fs::path file = f.path(h);
        h.provisioner.install(f.agent, settingsOnPort(8787));
        const std::string written = readFile(file);
        ASSERT_TRUE(text::endsWith(written, "\n"));
        const std::string_view withoutLastLF(written.data(), written.size() - 1);
        const std::vector<std::string_view> lines = text::components(withoutLastLF, "\n");

        struct Row {
            std::string before, mine;
        };
        std::vector<Row> comments, entries;
        for (std::size_t at = 0; at <= lines.size(); ++at) {
            const std::string mine =
                (at < lines.size() ? indentationOf(lines[at]) : "") + "# mine before line " + std::to_string(at + 1);
            comments.push_back({withLinesAt(lines, at, mine), mine});
            if (at == lines.size() || f.startsEntry(lines[at]))
                entries.push_back({withLinesAt(lines, at, f.entry), f.entry});
        }
        std::vector<std::string> after;
        for (const auto* rows : {&comments, &entries}) {
            for (const Row& row : *rows) {
                SCOPED_TRACE(row.before);
                h.write(file, row.before);
                h.provisioner.install(f.agent, settingsOnPort(8788));
                after.push_back(readFile(file));
                EXPECT_TRUE(text::contains("\n" + after.back(), "\n" + row.mine + "\n")) << after.back();
                EXPECT_TRUE(h.provisioner.status(f.agent, settingsOnPort(8788)).installed);
                h.provisioner.install(f.agent, settingsOnPort(8788));
                EXPECT_EQ(readFile(file), after.back());
            }
        }
        // What the file loads as when we write it anew: the user's lines add to it and take nothing away.
        fs::remove(file);
        h.provisioner.install(f.agent, settingsOnPort(8788));
        after.push_back(readFile(file));
        const auto loaded = yamlReadBack(after);
        const std::optional<JSONValue>& expected = loaded.back();
        ASSERT_TRUE(expected);
        for (std::size_t i = 0; i < comments.size(); ++i) EXPECT_EQ(loaded[i], expected) << comments[i].before;
        for (std::size_t i = comments.size(); i + 1 < loaded.size(); ++i) {
            const std::string& before = entries[i - comments.size()].before;
            ASSERT_TRUE(loaded[i]) << before;
            // Ours whole once, at the new port, and the user's entry beside them.
            if (const JSONArray* list = loaded[i]->arrayValue()) {
                JSONArray theirs = *list;
                std::erase_if(theirs, [](const JSONValue& item) { return *item.getString("name") != "mine/llama3"; });
                ASSERT_EQ(theirs.size(), 1u) << before;
                JSONArray ours = *list;
                std::erase(ours, theirs.front());
                EXPECT_EQ(JSONValue(ours), *expected) << before;
            } else if (loaded[i]->get("models")) {
                JSONArray models = *loaded[i]->getArray("models");
                ASSERT_EQ(models.size(), ComposerModels::all().size() + 1) << before;
                EXPECT_EQ(*models.back().getString("name"), "Mine") << before;
                models.pop_back();
                EXPECT_EQ(JSONValue(models), *expected->get("models")) << before;
            } else {
                JSONObject settings = *loaded[i]->objectValue();
                ASSERT_TRUE(settings.find("dark-mode")) << before;
                EXPECT_EQ(*settings.find("dark-mode"), JSONValue(true)) << before;
                settings.erase("dark-mode");
                EXPECT_EQ(JSONValue(settings), *expected) << before;
            }
        }
    }
}

// The user's alias of an anchor they put on one of our entries: the install, which replaces
// that entry, says so and what to change, and leaves the file as it was.
TEST(YAMLInstallers, AnAliasOfOurEntryIsNamedWithWhatToChange) {
    ProvisionerHome h;
    const fs::path file = h.home / ".continue" / "config.yaml";
    h.provisioner.install(AgentIntegrationID::continueDev, settingsOnPort(8787));
    const std::string before =
        text::replaceAll(readFile(file), "  - name: Composer 2.5\n", "  - &c25\n    name: Composer 2.5\n") +
        "x-favourite: *c25\n";
    h.write(file, before);
    const std::vector<std::string_view> lines = text::components(before, "\n");
    EXPECT_EQ(installError(h.provisioner, AgentIntegrationID::continueDev, settingsOnPort(8788)),
              file.string() + ": line " + std::to_string(lines.size() - 1) +
                  " holds the alias *c25, which refers to Relayden's own entry (its anchor &c25 stands on line 6); "
                  "the install replaces that entry, so the file was left as it was. Copy the values in place of the "
                  "alias and install again.");
    EXPECT_EQ(readFile(file), before);
    EXPECT_EQ(h.backups(file), 0u);
    EXPECT_FALSE(h.provisioner.status(AgentIntegrationID::continueDev, settingsOnPort(8788)).installed);
}

}  // namespace
