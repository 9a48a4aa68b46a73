#include "provisioning/AiderIntegration.h"

#include <algorithm>
#include <set>
#include <vector>

#include "model/ComposerModels.h"
#include "model/RelaydenError.h"
#include "provisioning/AgentProvisioner.h"
#include "provisioning/ConfigEditRefusal.h"
#include "provisioning/JSONCDocument.h"
#include "provisioning/YAMLMarkerEditing.h"
#include "support/JSONWriter.h"
#include "support/LooseJSON.h"
#include "support/Text.h"

namespace relayden {

namespace fs = std::filesystem;
using namespace LooseJSON;

namespace {

constexpr const char* kMainModel = "openai/composer-2.5";
constexpr const char* kFastModel = "openai/composer-2.5-fast";

const std::set<std::string, std::less<>> kBlockKeys = {
    "model",         "weak-model",          "editor-model",        "openai-api-base",
    "openai-api-key", "model-settings-file", "model-metadata-file", "show-model-warnings",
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

bool metadataEntryMatches(const JSONValue* entry, const ComposerModel& model) {
    if (!entry || !entry->isObject()) return false;
    return trimmedText(entry->get("litellm_provider")) == "openai" && trimmedText(entry->get("mode")) == "chat" &&
           truncatedIntegerOrBool(entry->get("max_tokens")) == model.outputLimit &&
           truncatedIntegerOrBool(entry->get("max_input_tokens")) == model.contextWindow &&
           truncatedIntegerOrBool(entry->get("max_output_tokens")) == model.outputLimit &&
           numberOrBool(entry->get("input_cost_per_token")) == model.inputCost / 1000000 &&
           numberOrBool(entry->get("output_cost_per_token")) == model.outputCost / 1000000;
}

// How our entries sit in one of Aider's YAML files.
struct YAMLFileShape {
    const char* startMarker;
    const char* endMarker;
    bool list;  // a top-level list of entries, else a mapping of settings
    // An entry of ours outside the block: a member's key and value, or an item and nullptr.
    YAMLEntryFilter owned;
};

const YAMLNode* rootOf(const YAMLDocument& document, const YAMLFileShape& shape, const fs::path& file) {
    return shape.list ? blockSequenceRoot(document, file) : blockMappingRoot(document, file);
}

// The entries the user wrote: those outside our blocks that are not ours.
YAMLNodePtr usersEntries(const YAMLNode* root, const std::vector<LineRange>& ours, const YAMLFileShape& shape) {
    if (!root) {
        auto empty = std::make_shared<YAMLNode>();
        empty->kind = shape.list ? YAMLNode::Kind::sequence : YAMLNode::Kind::mapping;
        return empty;
    }
    return yamlSubset(*root, [&](const YAMLNode& keyOrItem, const YAMLNode* value) {
        return !anyRangeContains(ours, keyOrItem.start.line) && !shape.owned(keyOrItem, value);
    });
}

// The file's new text: our earlier block and our entries elsewhere gone whole, the
// rest as it was, the new block at the end at the column of the file's own entries.
// Read back before it is returned.
std::string editedYAML(std::string_view existing, std::string_view block, const YAMLFileShape& shape,
                       const fs::path& file) {
    const std::string_view eol = ConfigFileAccess::lineEnding(existing);
    const MarkedBlocks old = findMarkedBlocks(existing, shape.startMarker, shape.endMarker);
    if (old.unmatchedStart)
        refuseEdit(file, unmatchedMarkerReason(*old.unmatchedStart, shape.startMarker, shape.endMarker));
    const std::string withoutBlock = withoutLines(existing, old.blocks);
    const YAMLDocument document = loadYAMLForEdit(withoutBlock, file);
    const YAMLNode* root = rootOf(document, shape, file);

    std::vector<LineRange> owned;
    const std::size_t entries = !root ? 0 : shape.list ? root->items.size() : root->members.size();
    for (std::size_t i = 0; i < entries; ++i) {
        if (shape.list ? shape.owned(*root->items[i], nullptr)
                       : shape.owned(*root->members[i].first, root->members[i].second.get()))
            owned.push_back(shape.list ? yamlItemLines(withoutBlock, *root, i)
                                       : yamlMemberLines(withoutBlock, *root, i));
    }
    std::string rest = withoutSurroundingBlankLines(withoutLines(withoutBlock, owned));
    if (!rest.empty()) rest += eol;
    const YAMLDocument restDocument = loadEditedYAML(rest, file);
    const YAMLNode* restRoot = rootOf(restDocument, shape, file);
    const std::string indentation(restRoot ? restRoot->start.column : 0, ' ');
    std::string result =
        withYAMLBlockAppended(rest, restDocument.endMarkerLine, indentedBlock(block, indentation), eol);

    // Read back: the block's entries as built, the user's as they loaded before.
    const YAMLDocument written = loadEditedYAML(result, file);
    const YAMLNode* after = rootOf(written, shape, file);
    const std::vector<LineRange> ours = findMarkedBlocks(result, shape.startMarker, shape.endMarker).blocks;
    const YAMLDocument expected = loadSingleYAMLDocument(block);
    auto inBlock = [&](const YAMLNode& keyOrItem, const YAMLNode*) {
        return anyRangeContains(ours, keyOrItem.start.line);
    };
    if (!after || !yamlEqual(*yamlSubset(*after, inBlock), *expected.root))
        refuseUnverifiedEdit(file, "would not hold Relayden's entries as built");
    // The user's entries as the file loaded before; when an earlier block of ours broke
    // it, as what remains without that block.
    YAMLDocument original;
    const YAMLNode* originalRoot =
        loadedYAMLRoot(existing, original, shape.list ? YAMLNode::Kind::sequence : YAMLNode::Kind::mapping);
    YAMLNodePtr before = originalRoot ? usersEntries(originalRoot, old.blocks, shape) : usersEntries(root, {}, shape);
    if (!yamlEqual(*before, *usersEntries(after, ours, shape)))
        refuseUnverifiedEdit(file, "would change settings outside Relayden's own");
    return result;
}

std::set<std::string, std::less<>> ourModelNames() {
    std::set<std::string, std::less<>> names;
    for (const auto& model : ComposerModels::all()) names.insert(aiderModelName(model));
    return names;
}

std::optional<std::string_view> scalarMember(const YAMLNode& mapping, std::string_view key) {
    const YAMLNode* value = mapping.member(key);
    return value ? value->scalar() : std::nullopt;
}

}  // namespace

fs::path aiderConfigPath(const AgentProvisioner& provisioner) { return provisioner.homeDirectory() / ".aider.conf.yml"; }

fs::path aiderModelSettingsPath(const AgentProvisioner& provisioner) {
    return provisioner.homeDirectory() / ".aider.model.settings.yml";
}

fs::path aiderModelMetadataPath(const AgentProvisioner& provisioner) {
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

std::string aiderConfigBlock(const AgentProvisioner& provisioner, const RelaydenSettings& settings) {
    auto quoted = [](const fs::path& path) { return "\"" + yamlDoubleQuotedContent(path.string()) + "\""; };
    std::vector<std::string> lines = {
        YAMLMarkers::aiderStart,
        std::string("model: ") + kMainModel,
        std::string("weak-model: ") + kFastModel,
        std::string("editor-model: ") + kFastModel,
        "openai-api-base: " + settings.baseURL(),
        std::string("openai-api-key: ") + ProvisionerText::placeholderClientKey,
        "model-settings-file: " + quoted(aiderModelSettingsPath(provisioner)),
        "model-metadata-file: " + quoted(aiderModelMetadataPath(provisioner)),
        "show-model-warnings: false",
        "check-model-accepts-settings: false",
        YAMLMarkers::aiderEnd,
    };
    return text::join(lines, "\n");
}

std::string aiderModelSettingsBlock() {
    std::string block = YAMLMarkers::aiderModelSettingsStart;
    for (const auto& model : ComposerModels::all()) {
        block += "\n- name: " + aiderModelName(model);
        block += "\n  edit_format: diff";
        block += std::string("\n  weak_model_name: ") + kFastModel;
        block += std::string("\n  editor_model_name: ") + kFastModel;
        block += "\n  editor_edit_format: editor-diff";
        block += "\n  use_repo_map: true";
        block += "\n  use_temperature: false";
    }
    block += std::string("\n") + YAMLMarkers::aiderModelSettingsEnd;
    return block;
}

bool aiderConfigMatches(const AgentProvisioner& provisioner, std::string_view text, const RelaydenSettings& settings) {
    YAMLDocument document;
    const YAMLNode* root = loadedYAMLRoot(text, document, YAMLNode::Kind::mapping);
    if (!root) return false;
    const std::pair<const char*, std::string> exact[] = {
        {"model", kMainModel},
        {"weak-model", kFastModel},
        {"editor-model", kFastModel},
        {"openai-api-base", settings.baseURL()},
        {"openai-api-key", ProvisionerText::placeholderClientKey},
        {"model-settings-file", aiderModelSettingsPath(provisioner).string()},
        {"model-metadata-file", aiderModelMetadataPath(provisioner).string()},
    };
    for (const auto& [key, expected] : exact)
        if (scalarMember(*root, key) != expected) return false;
    for (const char* key : {"show-model-warnings", "check-model-accepts-settings"}) {
        auto value = scalarMember(*root, key);
        if (!value || text::lower(*value) != "false") return false;
    }
    return true;
}

bool aiderModelMetadataMatches(const AgentProvisioner& provisioner) {
    auto root = readJSONCFile(aiderModelMetadataPath(provisioner));
    if (!root) return false;
    for (const auto& model : ComposerModels::all())
        if (!metadataEntryMatches(root->get(aiderModelName(model)), model)) return false;
    return true;
}

bool aiderModelSettingsMatches(const AgentProvisioner& provisioner) {
    std::string text = ConfigFileAccess::readTextOrEmpty(aiderModelSettingsPath(provisioner));
    if (!text::contains(text, YAMLMarkers::aiderModelSettingsStart) ||
        !text::contains(text, YAMLMarkers::aiderModelSettingsEnd))
        return false;
    YAMLDocument document;
    const YAMLNode* root = loadedYAMLRoot(text, document, YAMLNode::Kind::sequence);
    if (!root) return false;
    const std::pair<const char*, const char*> settingsOfEach[] = {
        {"edit_format", "diff"},           {"weak_model_name", kFastModel},
        {"editor_model_name", kFastModel}, {"editor_edit_format", "editor-diff"},
        {"use_repo_map", "true"},          {"use_temperature", "false"}};
    auto isCurrent = [&](const std::string& name, const YAMLNodePtr& item) {
        const YAMLNode& entry = item->resolved();
        if (entry.kind != YAMLNode::Kind::mapping || scalarMember(entry, "name") != name) return false;
        for (const auto& [key, value] : settingsOfEach)
            if (scalarMember(entry, key) != std::string_view(value)) return false;
        return true;
    };
    for (const auto& model : ComposerModels::all()) {
        const std::string name = aiderModelName(model);
        if (std::none_of(root->items.begin(), root->items.end(),
                         [&](const YAMLNodePtr& i) { return isCurrent(name, i); }))
            return false;
    }
    return true;
}

AgentIntegrationStatus aiderStatus(const AgentProvisioner& provisioner, const RelaydenSettings& settings) {
    const fs::path file = aiderConfigPath(provisioner);
    bool matches = ConfigFileAccess::exists(file) &&
                   aiderConfigMatches(provisioner, ConfigFileAccess::readTextOrEmpty(file), settings) &&
                   aiderModelMetadataMatches(provisioner) && aiderModelSettingsMatches(provisioner);
    return AgentProvisioner::fileStatus(AgentIntegrationID::aider, file, settings, matches,
                                        "OpenAI-compatible provider installed", "Aider config not found");
}

std::string aiderConfigText(std::string_view existing, const AgentProvisioner& provisioner,
                            const RelaydenSettings& settings, const fs::path& file) {
    const YAMLFileShape shape{YAMLMarkers::aiderStart, YAMLMarkers::aiderEnd, false,
                              [](const YAMLNode& key, const YAMLNode*) {
                                  auto name = key.scalar();
                                  return name && kBlockKeys.count(*name) > 0;
                              }};
    return editedYAML(existing, aiderConfigBlock(provisioner, settings), shape, file);
}

std::string aiderModelSettingsText(std::string_view existing, const fs::path& file) {
    const auto names = ourModelNames();
    const YAMLFileShape shape{YAMLMarkers::aiderModelSettingsStart, YAMLMarkers::aiderModelSettingsEnd, true,
                              [&](const YAMLNode& item, const YAMLNode*) {
                                  const YAMLNode& entry = item.resolved();
                                  if (entry.kind != YAMLNode::Kind::mapping) return false;
                                  auto name = scalarMember(entry, "name");
                                  return name && names.count(*name) > 0;
                              }};
    return editedYAML(existing, aiderModelSettingsBlock(), shape, file);
}

void installAider(const AgentProvisioner& provisioner, const RelaydenSettings& settings) {
    // Every file is read and every new text checked before any is written.
    const fs::path metadataFile = aiderModelMetadataPath(provisioner);
    JSONCDocument metadata = JSONCDocument::open(metadataFile);
    metadata.requireObject();
    JSONObject entries;
    for (const auto& model : ComposerModels::all()) entries.set(aiderModelName(model), metadataEntry(model));
    metadata.setMembers({}, entries);

    const fs::path settingsFile = aiderModelSettingsPath(provisioner);
    std::string settingsBefore = ConfigFileAccess::readText(settingsFile);
    std::string settingsText = aiderModelSettingsText(settingsBefore, settingsFile);
    const fs::path configFile = aiderConfigPath(provisioner);
    std::string configBefore = ConfigFileAccess::readText(configFile);
    std::string configText = aiderConfigText(configBefore, provisioner, settings, configFile);

    std::vector<PlannedWrite> writes;
    metadata.addWriteIfChanged(writes);
    writes.insert(writes.end(), {
        {settingsFile, std::move(settingsText), FileSecrecy::ordinary, std::move(settingsBefore)},
        // The user's own API keys for other providers live in this file.
        {configFile, std::move(configText), FileSecrecy::credentials, std::move(configBefore)},
    });
    provisioner.files().writeAll(writes);
}

}  // namespace relayden
