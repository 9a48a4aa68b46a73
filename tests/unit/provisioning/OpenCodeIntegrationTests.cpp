/*
 * Tests how the provisioner writes and reads the OpenCode and Kilo config files. It covers a fresh
 * install, a merge that keeps foreign members but drops the cursor and cursorsdk providers, and
 * the rule for replacing the default model. It also covers how loosely an edited entry still reads
 * as installed, errors on bad files, and which of several files in the folder is chosen, along
 * with the allow and deny lists. Each case builds its own ProvisionerHome, writes files, calls
 * install and status, and checks parsed JSON or exact text, including backup counts.
 */
#include "provisioning/OpenCodeIntegration.h"

#include "provisioning/KiloIntegration.h"
#include "provisioning/ProviderEntry.h"
#include "support/JSONReader.h"
#include "unit/provisioning/ProvisioningTestSupport.h"

using namespace relayden;
using namespace relayden::testing;
namespace fs = std::filesystem;

namespace {

const auto kOpenCode = AgentIntegrationID::opencode;

TEST(OpenCodeIntegration, FreshInstall) {
    ProvisionerHome h;
    RelaydenSettings settings;
    fs::path file = h.xdg / "opencode" / "opencode.json";
    // Unlike Kilo, OpenCode reports "config not found" when no file exists, yet install is still
    // offered.
    auto before = h.provisioner.status(kOpenCode, settings);
    EXPECT_EQ(before, (AgentIntegrationStatus{kOpenCode, false, file.string(), "OpenCode config not found", true}));

    h.provisioner.install(kOpenCode, settings);
    JSONValue written = h.json(file);
    // The ternary turns a non-string model into an empty string, so a wrong type fails the
    // comparison instead of dereferencing a null getString result.
    EXPECT_EQ(written.get("model")->stringValue() ? *written.getString("model") : "", "relayden/composer-2.5-fast");
    ASSERT_TRUE(written.getObject("provider"));
    EXPECT_EQ(written.getObject("provider")->size(), 1u);
    // A fresh file holds only model and provider, with no schema member.
    EXPECT_EQ(written.objectValue()->size(), 2u);
    const JSONValue& entry = *written.get("provider")->get("relayden");
    // The exact text search below pins the writer's format: two-space indentation, " : "
    // separators, 0.5 as a double, and 200000 and 65536 with no decimal part.
    EXPECT_EQ(entry, JSONValue(JSONObject{
                         {"npm", "@ai-sdk/openai-compatible"},
                         {"name", "Relayden"},
                         {"options", JSONObject{{"baseURL", "http://127.0.0.1:8787/v1"}, {"apiKey", "nimbus-quart"}}},
                         {"models", opencodeModelDefinitions()},
                     }));
    // The first model written exactly as OpenCode reads it, integers as integers.
    EXPECT_NE(readFile(file).find("\"composer-2.5\" : {\n          \"cost\" : {\n            \"input\" : 0.5,\n"
                                  "            \"output\" : 2.5\n          },\n          \"limit\" : {\n"
                                  "            \"context\" : 200000,\n            \"output\" : 65536\n"),
              std::string::npos)
        << readFile(file);
    EXPECT_EQ(h.provisioner.status(kOpenCode, settings),
              (AgentIntegrationStatus{kOpenCode, true, file.string(), "Composer models installed", true}));
    // Reinstalling writes the same bytes and makes no backup.
    std::string first = readFile(file);
    // Over an unchanged file a second install yields identical bytes and no backup.
    h.provisioner.install(kOpenCode, settings);
    EXPECT_EQ(readFile(file), first);
    EXPECT_EQ(h.backups(file), 0u);
}

TEST(OpenCodeIntegration, KeepsForeignMembersAndProviders) {
    ProvisionerHome h;
    fs::path file = h.xdg / "opencode" / "opencode.json";
    // 9007199254740993 is above 2^53, so it survives only if integers are read and written apart
    // from doubles.
    h.write(file, R"({
  // the user's own
  "$schema": "https://opencode.ai/config.json",
  "theme": {"name": "x", "sessionId": 9007199254740993},
  "provider": {
    "anthropic": {"options": {"apiKey": "{env:KEY}"}},
    "cursor": {"x": 1}, "cursorsdk": {"y": 2},
    "relayden": {"extra": true, "npm": "old"}
  },
  "model": "anthropic/claude"
})");
    h.provisioner.install(kOpenCode, RelaydenSettings());
    JSONValue written = h.json(file);
    EXPECT_EQ(*written.getString("$schema"), "https://opencode.ai/config.json");
    EXPECT_EQ(*written.getString("model"), "anthropic/claude");
    EXPECT_EQ(written.get("theme")->get("sessionId")->integerValue(), 9007199254740993LL);
    const JSONObject& providers = *written.getObject("provider");
    EXPECT_TRUE(providers.contains("anthropic"));
    // The OpenCode install removes the cursor and cursorsdk providers, while the Kilo install
    // keeps them.
    EXPECT_FALSE(providers.contains("cursor"));
    EXPECT_FALSE(providers.contains("cursorsdk"));
    // Our four members, and what the user added to our entry.
    EXPECT_EQ(providers.find("relayden")->objectValue()->size(), 5u);
    EXPECT_EQ(*providers.find("relayden")->get("npm"), JSONValue("@ai-sdk/openai-compatible"));
    EXPECT_EQ(*providers.find("relayden")->get("extra"), JSONValue(true));
    // Changing an existing file leaves exactly one backup beside it.
    EXPECT_EQ(h.backups(file), 1u);
    EXPECT_NE(readFile(file).find("the user's own"), std::string::npos);
}

TEST(OpenCodeIntegration, DefaultModelRule) {
    struct Case {
        std::string modelMember;  // JSON text of "model", empty for none
        std::string expected;     // JSON text after the install
    };
    // A missing model, or one starting with cursor/ or cursorsdk/ even after leading spaces,
    // becomes the fast relayden model. Any other string, including the lookalike prefix
    // cursorish/, and any non-string value stays as it is.
    const Case cases[] = {
        {"", "\"relayden/composer-2.5-fast\""},
        {"\"cursor/composer\"", "\"relayden/composer-2.5-fast\""},
        {"\"  cursorsdk/x\"", "\"relayden/composer-2.5-fast\""},
        {"\"anthropic/claude\"", "\"anthropic/claude\""},
        {"\"cursorish/x\"", "\"cursorish/x\""},
        {"5", "5"},
        {"{\"a\": 1}", "{\"a\":1}"},
    };
    for (const auto& c : cases) {
        ProvisionerHome h;
        fs::path file = h.xdg / "opencode" / "opencode.json";
        // An empty modelMember writes "{}", covering the case with no model at all.
        h.write(file, c.modelMember.empty() ? "{}" : "{\"model\": " + c.modelMember + "}");
        h.provisioner.install(kOpenCode, RelaydenSettings());
        // Comparing dump text checks type as well as value, and the object case shows that dump
        // writes compact JSON.
        EXPECT_EQ(h.json(file).get("model")->dump(), c.expected) << c.modelMember;
    }
}

TEST(OpenCodeIntegration, StatusMovesFromInstallToInstalledToUpdate) {
    ProvisionerHome h;
    fs::path file = h.xdg / "opencode" / "opencode.json";
    h.write(file, "{}");
    // An existing empty object reads "Ready to install", with Install as the action.
    auto s = h.provisioner.status(kOpenCode, RelaydenSettings());
    EXPECT_EQ(s.detail, "Ready to install");
    EXPECT_EQ(s.actionTitle(), "Install");
    h.provisioner.install(kOpenCode, RelaydenSettings());
    EXPECT_EQ(h.provisioner.status(kOpenCode, RelaydenSettings()).actionTitle(), "Installed");
    // Port 9000 changes the expected base URL, so detail, action and needsUpdate all move to an
    // update.
    s = h.provisioner.status(kOpenCode, settingsOnPort(9000));
    EXPECT_EQ(s.detail, "Provider found with a different local URL");
    EXPECT_EQ(s.actionTitle(), "Update");
    EXPECT_TRUE(s.needsUpdate());
}

// Edits of an installed file, and whether it still reads as installed.
TEST(OpenCodeIntegration, MatcherTolerance) {
    struct Case {
        // Text to find in the freshly installed file; only its first occurrence is replaced.
        std::string from;
        std::string to;
        bool installed;
        // Checked only when installed is false.
        std::string detail;
    };
    // Tolerated edits: number strings that trim and parse, 200000.7 truncating to 200000, extra
    // models, and keys beside ours. A changed npm, name, cost, context, key or model name needs an
    // update, and so does a trailing slash on the URL, while a URL differing only in letter case
    // reads as a different local URL.
    const Case cases[] = {
        {"\"input\" : 0.5", "\"input\" : \"0.5\"", true, ""},
        {"\"context\" : 200000", "\"context\" : \" 200000 \"", true, ""},
        {"\"apiKey\" : \"nimbus-quart\"", "\"apiKey\" : \"  nimbus-quart \"", true, ""},
        {"\"models\" : {", "\"models\" : {\"other-model\": {\"name\": \"x\"},", true, ""},
        // Our members as we write them; what the user adds beside them is theirs.
        {"\"npm\" : \"@ai-sdk/openai-compatible\"", "\"npm\" : \"x\"", false, "Provider needs update"},
        {"\"npm\" : \"@ai-sdk/openai-compatible\"",
         "\"blacklist\" : [\"composer-2.5\"], \"npm\" : \"@ai-sdk/openai-compatible\"", true, ""},
        {"\"apiKey\" : \"nimbus-quart\"", "\"apiKey\" : \"nimbus-quart\", \"timeout\" : 5", true, ""},
        {"\"name\" : \"Relayden\"", "\"name\" : \"Other\"", false, "Provider needs update"},
        {"\"input\" : 0.5", "\"input\" : 0.6", false, "Provider needs update"},
        {"\"context\" : 200000", "\"context\" : 200000.7", true, ""},
        {"\"context\" : 200000", "\"context\" : 199999", false, "Provider needs update"},
        {"\"context\" : 200000", "\"context\" : 200000, \"step\" : 1", true, ""},
        {"\"apiKey\" : \"nimbus-quart\"", "\"apiKey\" : \"other\"", false, "Provider needs update"},
        {"\"composer-2.5-fast\" :", "\"composer-2.5-faster\" :", false, "Provider needs update"},
        {"http://127.0.0.1:8787/v1", "http://127.0.0.1:8787/v1/", false, "Provider needs update"},
        {"http://127.0.0.1:8787/v1", "HTTP://127.0.0.1:8787/V1", false, "Provider found with a different local URL"},
    };
    for (const auto& c : cases) {
        ProvisionerHome h;
        fs::path file = h.xdg / "opencode" / "opencode.json";
        // Each case starts from a fresh install, so every from string relies on the writer's exact
        // spacing.
        h.provisioner.install(kOpenCode, RelaydenSettings());
        std::string text = readFile(file);
        auto at = text.find(c.from);
        // ASSERT ends the case if the installed text no longer holds from, for example after a
        // change in output format.
        ASSERT_NE(at, std::string::npos) << c.from;
        h.write(file, text.replace(at, c.from.size(), c.to));
        auto s = h.provisioner.status(kOpenCode, RelaydenSettings());
        EXPECT_EQ(s.installed, c.installed) << c.to;
        if (!c.installed) {
            EXPECT_EQ(s.detail, c.detail) << c.to;
        }
    }
}

TEST(OpenCodeIntegration, WrongTopLevelFailsAndLeavesTheFile) {
    ProvisionerHome h;
    fs::path file = h.xdg / "opencode" / "opencode.json";
    // The array parses but is not an object, so status reads it as a stale entry, while install
    // refuses it outright.
    h.write(file, "[\"http://127.0.0.1:8787/v1\"]");
    auto s = h.provisioner.status(kOpenCode, RelaydenSettings());
    EXPECT_FALSE(s.installed);
    EXPECT_EQ(s.detail, "Provider needs update");
    EXPECT_EQ(installError(h.provisioner, kOpenCode, RelaydenSettings()), file.string() + ": the file must hold a JSON object.");
    EXPECT_EQ(readFile(file), "[\"http://127.0.0.1:8787/v1\"]");
    EXPECT_EQ(h.backups(file), 0u);

    // The missing comma is reported with one-based line and column: column 9 is the quote that
    // opens "b", after "{", the "a" key, ":", " 1" and a space.
    h.write(file, "{\"a\": 1 \"b\": 2}");
    EXPECT_EQ(installError(h.provisioner, kOpenCode, RelaydenSettings()),
              file.string() + ": line 1, column 9: expected \",\" or \"}\"");
    // A file that does not parse makes status report that it could not check, instead of installed
    // or needing an update.
    EXPECT_EQ(h.provisioner.status(kOpenCode, RelaydenSettings()).detail, "Could not check the config file");
}

// OpenCode and Kilo merge the files of their folder, the last one winning; our entry goes
// into the one that wins, relayden onto the allow-list that counts and off every deny-list.
TEST(OpenCodeIntegration, ProviderListsAndTheFileThatWins) {
    struct Case {
        const char* name;
        AgentIntegrationID id;
        std::vector<std::pair<std::string, std::string>> files;  // under the config home
        // Path under the config home that status must report as configPath after the install.
        std::string target;
        std::vector<std::pair<std::string, std::string>> after;  // a file and what it holds, or exactly "=" for unchanged
    };
    // The cases show the order config.json, then opencode.json, then opencode.jsonc, and for Kilo
    // kilo.jsonc then opencode.jsonc. The first case's trailing comma is accepted, a deny-list in
    // a lower file is edited even though the entry goes higher, and Kilo's emptied deny-list stays
    // as [].
    const Case cases[] = {
        {"an allow-list without relayden", kOpenCode,
         {{"opencode/opencode.json", "{\n  \"enabled_providers\": [\"anthropic\"],\n}\n"}}, "opencode/opencode.json",
         {{"opencode/opencode.json", "\"enabled_providers\": [\"anthropic\", \"relayden\"],\n"}}},
        {"a deny-list in a file below", kOpenCode,
         {{"opencode/config.json", "{\"disabled_providers\": [\"relayden\", \"x\"]}"}, {"opencode/opencode.json", "{}"}},
         "opencode/opencode.json", {{"opencode/config.json", "{\"disabled_providers\": [\"x\"]}"}}},
        {"the upper allow-list counts", kOpenCode,
         {{"opencode/config.json", "{\"enabled_providers\": [\"a\"]}"},
          {"opencode/opencode.json", "{\"enabled_providers\": [\"b\"]}"}},
         "opencode/opencode.json",
         {{"opencode/config.json", "="}, {"opencode/opencode.json", "{\"enabled_providers\": [\"b\", \"relayden\"], "}}},
        {"opencode.jsonc wins over opencode.json", kOpenCode,
         {{"opencode/opencode.json", "{\"model\": \"x/y\"}"},
          {"opencode/opencode.jsonc", "// mine\n{\"provider\": {\"relayden\": {\"options\": {}}}}"}},
         "opencode/opencode.jsonc", {{"opencode/opencode.json", "="}, {"opencode/opencode.jsonc", "// mine\n{\"provider\": {\"relayden\": {"}}},
        {"Kilo's opencode.jsonc wins over kilo.jsonc", AgentIntegrationID::kilo,
         {{"kilo/kilo.jsonc", "{\"provider\": {}}"}, {"kilo/opencode.jsonc", "{}"}}, "kilo/opencode.jsonc",
         {{"kilo/kilo.jsonc", "="}}},
        {"Kilo's deny-list", AgentIntegrationID::kilo, {{"kilo/kilo.jsonc", "{\"disabled_providers\": [\"relayden\"]}"}},
         "kilo/kilo.jsonc", {{"kilo/kilo.jsonc", "{\"disabled_providers\": [], "}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProvisionerHome h;
        for (const auto& [file, text] : c.files) h.write(h.xdg / file, text);
        // Every setup reads as not installed at first: no entry, a deny-list, or an allow-list
        // without relayden.
        EXPECT_FALSE(h.provisioner.status(c.id, RelaydenSettings()).installed);
        h.provisioner.install(c.id, RelaydenSettings());
        auto status = h.provisioner.status(c.id, RelaydenSettings());
        EXPECT_TRUE(status.installed);
        // configPath names the file that was chosen to hold the entry.
        EXPECT_EQ(status.configPath, (h.xdg / c.target).string());
        for (const auto& [file, holds] : c.after) {
            const std::string text = readFile(h.xdg / file);
            // "=" means byte-identical to the text written in setup, found by matching the path in
            // files.
            if (holds == "=") {
                for (const auto& [original, before] : c.files)
                    if (original == file) {
                        EXPECT_EQ(text, before) << file;
                    }
            } else {
                // Otherwise holds is a fragment of the written text, so it also pins member order
                // and spacing.
                EXPECT_NE(text.find(holds), std::string::npos) << file << ":\n" << text;
            }
        }
    }

    // The status reads the lists: a deny-list added after the install makes it not installed.
    ProvisionerHome h;
    // The installed opencode.json carries no allow-list, so the lists in config.json are the ones
    // that count.
    h.provisioner.install(kOpenCode, RelaydenSettings());
    h.write(h.xdg / "opencode" / "config.json", "{\"disabled_providers\": [\"relayden\"]}");
    EXPECT_FALSE(h.provisioner.status(kOpenCode, RelaydenSettings()).installed);
    h.write(h.xdg / "opencode" / "config.json", "{\"enabled_providers\": [\"other\"]}");
    EXPECT_FALSE(h.provisioner.status(kOpenCode, RelaydenSettings()).installed);
}

// Our values as the agents read loosely typed files: texts trimmed, numbers from text,
// whole numbers from any number they truncate to; our objects with what the user added.
TEST(ProviderEntry, LooselyHoldsReadsAsTheAgentsDo) {
    // The definition built for the first Composer model is the expected side of every case.
    const JSONValue built = agentModelDefinition(ComposerModels::all().front());
    // Cases: an exact copy; a padded name, number strings and 200000.7 truncating; a bool where a
    // number belongs; a missing limit; an extra tools member; and a different name.
    const std::pair<const char*, bool> cases[] = {
        {R"({"name": "Composer 2.5", "cost": {"input": 0.5, "output": 2.5}, "limit": {"context": 200000, "output": 65536}})",
         true},
        {R"({"name": " Composer 2.5 ", "cost": {"input": "0.5", "output": 2.5}, "limit": {"context": 200000.7, "output": "65536"}})",
         true},
        {R"({"name": "Composer 2.5", "cost": {"input": 0.5, "output": true}, "limit": {"context": 200000, "output": 65536}})",
         false},
        {R"({"name": "Composer 2.5", "cost": {"input": 0.5, "output": 2.5}})", false},
        {R"({"name": "Composer 2.5", "cost": {"input": 0.5, "output": 2.5}, "limit": {"context": 200000, "output": 65536}, "tools": true})",
         true},
        {R"({"name": "Composer 2.5 Fast", "cost": {"input": 0.5, "output": 2.5}, "limit": {"context": 200000, "output": 65536}})",
         false},
    };
    for (const auto& [text, matches] : cases) {
        const JSONValue value = JSONReader::parse(text);
        EXPECT_EQ(looselyHolds(&value, built), matches) << text;
    }
    // A null value never holds the built definition.
    EXPECT_FALSE(looselyHolds(nullptr, built));
    // "yes" reads as true and 0 as false, and list elements are compared one by one, with " a"
    // trimmed to "a".
    const JSONValue flags = JSONReader::parse(R"({"on": "yes", "off": 0, "list": [" a", 1]})");
    EXPECT_TRUE(looselyHolds(&flags, JSONReader::parse(R"({"on": true, "off": false, "list": ["a", 1]})")));
}

// Inside our entry only our members are ours: a key the user adds to one of our models
// reads installed and an install leaves the file as it is (PortChangeTests keeps such keys
// through changes of port).
TEST(OpenCodeIntegration, WhatIsAddedInsideOurEntryStays) {
    struct Case {
        AgentIntegrationID id;
        const char* file;  // under the temporary folder
    };
    // Pi's file lives under home rather than the config home, so paths are given from the sandbox
    // root.
    const Case cases[] = {
        {kOpenCode, "xdg/opencode/opencode.json"},
        {AgentIntegrationID::kilo, "xdg/kilo/kilo.jsonc"},
        {AgentIntegrationID::pi, "home/.pi/agent/models.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ProvisionerHome h;
        const fs::path file = h.dir.path() / c.file;
        h.provisioner.install(c.id, RelaydenSettings());
        std::string text = readFile(file);
        // The search relies on the writer's " : " spacing; inserting before it puts the new key
        // inside the first model object.
        const std::string name = "\"name\" : \"Composer 2.5\"";
        ASSERT_NE(text.find(name), std::string::npos) << text;
        // insert changes text in place, so text now holds the edited file that the reinstall must
        // leave unchanged.
        h.write(file, text.insert(text.find(name), "\"tool_call\" : true, "));
        EXPECT_TRUE(h.provisioner.status(c.id, RelaydenSettings()).installed);
        h.provisioner.install(c.id, RelaydenSettings());
        // Reinstalling treats the added key as the user's and rewrites nothing.
        EXPECT_EQ(readFile(file), text);
    }
}

}  // namespace
