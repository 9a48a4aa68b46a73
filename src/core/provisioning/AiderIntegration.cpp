#include "provisioning/AiderIntegration.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include "model/ComposerModels.h"
#include "provisioning/JSONCFiles.h"
#include "provisioning/ProviderEntry.h"
#include "provisioning/ProvisioningContext.h"
#include "provisioning/formats/ConfigEditRefusal.h"
#include "provisioning/formats/YAMLLineEditing.h"
#include "support/CompilerWarnings.h"
#include "support/Text.h"

namespace relayden {

namespace fs = std::filesystem;

namespace {

// PyYAML, which Aider reads its files with: a key twice in a mapping, the last counts.
const YAMLRules kAiderReader{.repeatedKeys = true, .yaml12 = false};

constexpr const char* kMainModel = "openai/composer-2.5";
constexpr const char* kFastModel = "openai/composer-2.5-fast";
constexpr const char* kSettingsFileKey = "model-settings-file";
constexpr const char* kMetadataFileKey = "model-metadata-file";

const std::set<std::string, std::less<>> kBlockKeys = {
    "model",          "weak-model",        "editor-model",      "openai-api-base",
    "openai-api-key", kSettingsFileKey,    kMetadataFileKey,    "show-model-warnings",
    "check-model-accepts-settings"};

std::string aiderModelName(const ComposerModel& model) { return "openai/" + model.id; }

JSONObject metadataEntry(const ComposerModel& model) {
    return JSONObject{{"max_tokens", model.outputLimit},
                      {"max_input_tokens", model.contextWindow},
                      {"max_output_tokens", model.outputLimit},
                      {"input_cost_per_token", model.inputCost / 1000000},
                      {"output_cost_per_token", model.outputCost / 1000000},
                      {"litellm_provider", "openai"},
                      {"mode", "chat"}};
}


std::optional<std::string_view> scalarMember(const YAMLNode& mapping, std::string_view key) {
    const YAMLNode* value = mapping.member(key);
    return value ? value->scalar() : std::nullopt;
}

// The file a path in the configuration names, as Aider opens it; nullopt for a path
// relative to the folder Aider happens to run in.
std::optional<fs::path> namedFile(std::string_view value, const ProvisioningContext& provisioner) {
    fs::path path = provisioner.homeExpanded(value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

// Where our model settings and metadata go, and whether the user's own configuration
// names the file (outside our block), which it then goes on naming.
struct AiderFiles {
    fs::path modelSettings, modelMetadata;
    bool settingsNamed = false, metadataNamed = false;
};

AiderFiles ourFiles(const ProvisioningContext& provisioner) {
    return {aiderModelSettingsPath(provisioner), aiderModelMetadataPath(provisioner)};
}

AiderFiles filesOf(const YAMLSource& config, const YAMLNode* root, const ProvisioningContext& provisioner,
                   const fs::path& file) {
    AiderFiles files = ourFiles(provisioner);
    if (!root) return files;
    auto named = [&](const char* key, fs::path& path, bool& isNamed) {
        auto index = root->memberIndex(key);
        if (!index || anyRangeContains(config.ourBlocks, root->members[*index].first->start.line)) return;
        const YAMLNode& value = *root->members[*index].second;
        auto text = value.scalar();
        if (!text || value.isNull()) return;
        auto resolved = namedFile(*text, provisioner);
        if (!resolved)
            refuseEdit(file, "line " + std::to_string(value.start.line + 1) + " names \"" + key + ": " +
                                 std::string(*text) +
                                 "\", a path Aider reads from the folder it runs in, so Relayden cannot tell which "
                                 "file it is. Name the file by its full path and install again.");
        path = *resolved;
        isNamed = true;
    };
    named(kSettingsFileKey, files.modelSettings, files.settingsNamed);
    named(kMetadataFileKey, files.modelMetadata, files.metadataNamed);
    return files;
}

std::string configBlock(const AiderFiles& files, const RelaydenSettings& settings) {
    RELAYDEN_GCC12_STRING_INSERT_BEGIN
    auto quoted = [](const fs::path& path) { return "\"" + yamlDoubleQuotedContent(path.string()) + "\""; };
    RELAYDEN_GCC12_STRING_INSERT_END
    std::vector<std::string> lines = {
        YAMLMarkers::aiderStart,
        std::string("model: ") + kMainModel,
        std::string("weak-model: ") + kFastModel,
        std::string("editor-model: ") + kFastModel,
        "openai-api-base: " + settings.baseURL(),
        std::string("openai-api-key: ") + ProvisionerText::placeholderClientKey,
    };
    if (!files.settingsNamed) lines.push_back(std::string(kSettingsFileKey) + ": " + quoted(files.modelSettings));
    if (!files.metadataNamed) lines.push_back(std::string(kMetadataFileKey) + ": " + quoted(files.modelMetadata));
    lines.insert(lines.end(), {"show-model-warnings: false", "check-model-accepts-settings: false", YAMLMarkers::aiderEnd});
    return text::join(lines, "\n");
}

// How our entries sit in one of Aider's YAML files.
struct YAMLFileShape {
    const char* startMarker;
    const char* endMarker;
    bool list;  // a top-level list of entries, else a mapping of settings
    // An entry of ours: a member's key and value, or an item and nullptr.
    YAMLEntryFilter owned;
    // A list item of ours: the entry of ours it holds, whose members are ours (the rest are
    // the user's, and go into our new entry); nullptr when the item is not ours.
    std::function<const YAMLNode*(const YAMLNode& item)> ourEntry = {};
    // A setting of the user's that ours replaces: it stays, commented out, where it stands.
    YAMLEntryFilter replaced = {};
};

const YAMLNode* rootOf(const YAMLTree& document, const YAMLFileShape& shape, const fs::path& file) {
    return shape.list ? blockSequenceRoot(document, file) : blockMappingRoot(document, file);
}

// The file's new text: our earlier entries gone, between our markers or not (what the
// user added inside one going into ours), the settings of the user's that ours replace
// commented out, the rest as it was, the new block at the end at the column of the
// file's own entries. `block` builds it with the user's members (by our entry's "name").
// It must load as the file did, with exactly that change.
std::string editedYAML(const YAMLSource& source, std::string_view eol,
                       const std::function<std::string(const std::map<std::string, std::string>&)>& block,
                       const YAMLFileShape& shape, const fs::path& file) {
    const YAMLNode* root = rootOf(source.tree, shape, file);
    const std::vector<std::string_view> lines = linesKeepingEnds(source.text);
    std::vector<LineRange> entries, replaced;
    const std::size_t count = !root ? 0 : shape.list ? root->items.size() : root->members.size();
    const std::size_t column = root ? root->start.column : 0;
    CarriedMembers users("name", 2);
    for (std::size_t i = 0; i < count; ++i) {
        const YAMLNode& keyOrItem = shape.list ? *root->items[i] : *root->members[i].first;
        const YAMLNode* value = shape.list ? nullptr : root->members[i].second.get();
        const LineRange range = shape.list ? yamlItemLines(lines, *root, i) : yamlMemberLines(lines, *root, i);
        if (shape.replaced && shape.replaced(keyOrItem, value)) {
            replaced.push_back(range);
            continue;
        }
        const YAMLNode* ours = shape.ourEntry ? shape.ourEntry(keyOrItem) : nullptr;
        if (ours ? !users.take(lines, keyOrItem, *ours) : !shape.owned(keyOrItem, value)) continue;
        entries.push_back(range);
    }

    const OurLines earlier = ourLines(source, lines, std::move(entries), users.lines());
    LinePlan plan = yamlLinePlan(source, lines);
    plan.remove(earlier.removed);
    for (const LineRange& range : replaced)
        for (std::size_t line = range.first; line <= range.last; ++line)
            if (!text::isBlank(lineContent(lines[line]))) plan.replace(line, "# " + std::string(lineContent(lines[line])));
    plan.trimBlankLines();
    const std::string indentation(column, ' ');
    insertOurBlock(plan, source.tree.endMarkerLine.value_or(lines.size()), indentedBlock(block(users.texts()), indentation),
                   earlier, true);
    const std::string result = plan.text(eol);

    const YAMLTree built = loadYAMLDocument(block({}));
    auto ourBlock = std::make_shared<YAMLNode>(*built.root);
    users.addTo(ourBlock->items);
    YAMLNodePtr expected = ourBlock;
    if (root) {
        auto kept = [&](const YAMLNode& keyOrItem, const YAMLNode*) {
            return !anyRangeContains(earlier.entries, keyOrItem.start.line) &&
                   !anyRangeContains(replaced, keyOrItem.start.line);
        };
        expected = yamlWithEntries(*yamlSubset(*root, kept), std::numeric_limits<std::size_t>::max(), *ourBlock);
    }
    refuseAliasesOfOurEntries(expected.get(), earlier, file);
    requireYAMLLoadsAs(result, expected.get(), kAiderReader, file);
    return result;
}

std::string configText(const YAMLSource& source, std::string_view eol, const AiderFiles& files,
                       const RelaydenSettings& settings, const fs::path& file) {
    auto ourKey = [&](const YAMLNode& key) {
        auto name = key.scalar();
        // The files the user named outside our block stay named there.
        return name && kBlockKeys.count(*name) && !(files.settingsNamed && *name == kSettingsFileKey) &&
               !(files.metadataNamed && *name == kMetadataFileKey);
    };
    const YAMLFileShape shape{
        YAMLMarkers::aiderStart, YAMLMarkers::aiderEnd, false,
        // Within our block each of these keys is ours.
        [&](const YAMLNode& key, const YAMLNode*) {
            return anyRangeContains(source.ourBlocks, key.start.line) && key.scalar() && kBlockKeys.count(*key.scalar());
        },
        {},
        // Outside it, the user's own setting of one of them stays, commented out.
        [&](const YAMLNode& key, const YAMLNode*) { return !anyRangeContains(source.ourBlocks, key.start.line) && ourKey(key); }};
    return editedYAML(source, eol, [&](const auto&) { return configBlock(files, settings); }, shape, file);
}

std::string modelSettingsText(std::string existing, const fs::path& file) {
    const YAMLTree built = loadYAMLDocument(aiderModelSettingsBlock());
    const YAMLFileShape shape{YAMLMarkers::aiderModelSettingsStart, YAMLMarkers::aiderModelSettingsEnd, true,
                              [](const YAMLNode&, const YAMLNode*) { return false; },
                              [&](const YAMLNode& item) -> const YAMLNode* {
                                  const YAMLNode& entry = item.resolved();
                                  if (entry.kind != YAMLNode::Kind::mapping) return nullptr;
                                  auto name = scalarMember(entry, "name");
                                  for (const auto& ours : built.root->items)
                                      if (name && scalarMember(*ours, "name") == *name) return ours.get();
                                  return nullptr;
                              }};
    const std::string eol(lineEnding(existing));
    const YAMLSource source = loadYAMLForEdit(std::move(existing), file, kAiderReader, shape.startMarker, shape.endMarker);
    return editedYAML(source, eol, [](const auto& users) { return aiderModelSettingsBlock(users); }, shape, file);
}

// The files the configuration names, as Aider opens them (ours where it names none);
// false when one is named by a path relative to the folder Aider runs in.
bool namedFiles(const YAMLNode& root, const ProvisioningContext& provisioner, AiderFiles& files) {
    for (auto [key, path] : {std::pair{kSettingsFileKey, &files.modelSettings}, std::pair{kMetadataFileKey, &files.modelMetadata}}) {
        auto value = scalarMember(root, key);
        if (!value) continue;
        auto named = namedFile(*value, provisioner);
        if (!named) return false;
        *path = *named;
    }
    return true;
}

// The configuration's keys as Aider reads them.
ConfigMatch configMatches(const YAMLNode& root, const RelaydenSettings& settings) {
    const std::pair<const char*, std::string> exact[] = {
        {"model", kMainModel},
        {"weak-model", kFastModel},
        {"editor-model", kFastModel},
        {"openai-api-base", settings.baseURL()},
        {"openai-api-key", ProvisionerText::placeholderClientKey},
    };
    for (const auto& [key, expected] : exact)
        if (scalarMember(root, key) != expected) return ConfigMatch::differs;
    for (const char* key : {"show-model-warnings", "check-model-accepts-settings"}) {
        auto value = scalarMember(root, key);
        if (!value || text::lower(*value) != "false") return ConfigMatch::differs;
    }
    for (const char* key : {kSettingsFileKey, kMetadataFileKey})
        if (!scalarMember(root, key)) return ConfigMatch::differs;
    return ConfigMatch::matches;
}

bool modelMetadataMatches(const fs::path& file) {
    auto root = readJSONCFile(file);
    if (!root) return false;
    for (const auto& model : ComposerModels::all())
        // Our members of each entry; what the user added to one stays theirs.
        if (!looselyHolds(root->get(aiderModelName(model)), JSONValue(metadataEntry(model)))) return false;
    return true;
}

// Each of our entries, as the install writes it, held by one of the file's; the file's
// entries are compared as they are read, not kept. Throws ConfigUnreadable for a file
// that does not load.
bool modelSettingsMatch(const fs::path& file) {
    const YAMLTree built = loadYAMLDocument(aiderModelSettingsBlock());
    YAMLEntriesSought ours(built.root->items);
    YAMLTree document;
    try {
        document = loadYAMLDocument(ConfigFileAccess::readTextForStatus(file).value_or(""), kAiderReader, {},
                                    [&](const YAMLNode& e) { ours.see(e); });
    } catch (const YAMLLoadError&) {
        throw ConfigUnreadable(file);
    }
    if (!document.root || document.root->resolved().kind != YAMLNode::Kind::sequence) return false;
    for (const auto& entry : document.root->resolved().items) ours.see(*entry);
    return ours.allFound();
}

}  // namespace

fs::path aiderConfigPath(const ProvisioningContext& provisioner) { return provisioner.homeDirectory() / ".aider.conf.yml"; }

fs::path aiderModelSettingsPath(const ProvisioningContext& provisioner) {
    return provisioner.homeDirectory() / ".aider.model.settings.yml";
}

fs::path aiderModelMetadataPath(const ProvisioningContext& provisioner) {
    return provisioner.homeDirectory() / ".aider.model.metadata.json";
}

std::string yamlDoubleQuotedContent(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        // YAML also breaks lines at NEL, LS and PS.
        else if (value.substr(i, 2) == "\u0085") out += "\\N", ++i;
        else if (value.substr(i, 3) == "\u2028") out += "\\L", i += 2;
        else if (value.substr(i, 3) == "\u2029") out += "\\P", i += 2;
        else out += c;
    }
    return out;
}

std::string aiderConfigBlock(const ProvisioningContext& provisioner, const RelaydenSettings& settings) {
    return configBlock(ourFiles(provisioner), settings);
}

std::string aiderModelSettingsBlock(const std::map<std::string, std::string>& usersMembers) {
    std::string block = YAMLMarkers::aiderModelSettingsStart;
    for (const auto& model : ComposerModels::all()) {
        block += "\n- name: " + aiderModelName(model);
        block += "\n  edit_format: diff";
        block += std::string("\n  weak_model_name: ") + kFastModel;
        block += std::string("\n  editor_model_name: ") + kFastModel;
        block += "\n  editor_edit_format: editor-diff";
        block += "\n  use_repo_map: true";
        block += "\n  use_temperature: false";
        if (auto users = usersMembers.find(aiderModelName(model)); users != usersMembers.end()) block += "\n" + users->second;
    }
    block += std::string("\n") + YAMLMarkers::aiderModelSettingsEnd;
    return block;
}

AgentIntegrationStatus aiderStatus(const ProvisioningContext& provisioner, const RelaydenSettings& settings) {
    const fs::path file = aiderConfigPath(provisioner);
    const std::optional<std::string> text = ConfigFileAccess::readTextForStatus(file);
    ConfigMatch match = ConfigMatch::differs;
    YAMLTree config;
    try {
        config = loadYAMLDocument(text.value_or(""), kAiderReader);
    } catch (const YAMLLoadError&) {
        match = ConfigMatch::unchecked;
    }
    AiderFiles files = ourFiles(provisioner);
    const YAMLNode* root = config.root && config.root->resolved().kind == YAMLNode::Kind::mapping ? &config.root->resolved() : nullptr;
    if (root && !namedFiles(*root, provisioner, files)) match = ConfigMatch::unchecked;
    else if (root) match = configMatches(*root, settings);
    // The files the install reads, whatever the configuration holds: one it would refuse is said.
    if (match != ConfigMatch::unchecked) {
        const bool metadata = modelMetadataMatches(files.modelMetadata);
        const bool modelSettings = modelSettingsMatch(files.modelSettings);
        if (match == ConfigMatch::matches && !(metadata && modelSettings)) match = ConfigMatch::differs;
    }
    return ProvisioningContext::textStatus(AgentIntegrationID::aider, file, text, settings, match,
                                           "OpenAI-compatible provider installed", "Aider config not found");
}

void installAider(const ProvisioningContext& provisioner, const RelaydenSettings& settings) {
    // Every file is read and every new text checked before any is written.
    const fs::path configFile = aiderConfigPath(provisioner);
    std::string configBefore = ConfigFileAccess::readText(configFile);
    const std::string eol(lineEnding(configBefore));
    const YAMLSource config =
        loadYAMLForEdit(configBefore, configFile, kAiderReader, YAMLMarkers::aiderStart, YAMLMarkers::aiderEnd);
    const AiderFiles files = filesOf(config, blockMappingRoot(config.tree, configFile), provisioner, configFile);

    JSONCDocument metadata = openJSONCFile(files.modelMetadata);
    metadata.requireObject();
    JSONObject entries;
    for (const auto& model : ComposerModels::all()) entries.set(aiderModelName(model), metadataEntry(model));
    metadata.setOurs({}, entries);

    std::string settingsBefore = ConfigFileAccess::readText(files.modelSettings);
    std::string settingsText = modelSettingsText(settingsBefore, files.modelSettings);
    std::string newConfig = configText(config, eol, files, settings, configFile);

    std::vector<PlannedWrite> writes;
    addWriteIfChanged(writes, metadata);
    writes.insert(writes.end(), {
        {files.modelSettings, std::move(settingsText), FileSecrecy::ordinary, std::move(settingsBefore)},
        // The user's own API keys for other providers live in this file.
        {configFile, std::move(newConfig), FileSecrecy::credentials, std::move(configBefore)},
    });
    provisioner.files().writeAll(writes);
}

}  // namespace relayden
