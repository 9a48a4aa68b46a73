#include "provisioning/AiderIntegration.h"

#include <set>
#include <vector>

#include "model/ComposerModels.h"
#include "provisioning/AgentProvisioner.h"
#include "provisioning/YAMLMarkerEditing.h"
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

std::string lowered(std::optional<std::string> value) { return value ? text::lower(*value) : std::string("-"); }

// The text before a block: what remains trimmed, then one blank line when anything does.
std::string withBlockAppended(std::string_view rest, std::string_view block) {
    std::string result = text::trimmed(rest);
    if (!result.empty()) result += "\n\n";
    result += block;
    result += '\n';
    return result;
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
    // Paths are compared as written: a path with a backslash, quote or line break matches its escaped form.
    const std::pair<const char*, std::string> exact[] = {
        {"model", kMainModel},
        {"weak-model", kFastModel},
        {"editor-model", kFastModel},
        {"openai-api-base", settings.baseURL()},
        {"openai-api-key", ProvisionerText::placeholderClientKey},
        {"model-settings-file", yamlDoubleQuotedContent(aiderModelSettingsPath(provisioner).string())},
        {"model-metadata-file", yamlDoubleQuotedContent(aiderModelMetadataPath(provisioner).string())},
    };
    for (const auto& [key, expected] : exact)
        if (topLevelYAMLValue(key, text) != expected) return false;
    return lowered(topLevelYAMLValue("show-model-warnings", text)) == "false" &&
           lowered(topLevelYAMLValue("check-model-accepts-settings", text)) == "false";
}

bool aiderModelMetadataMatches(const AgentProvisioner& provisioner) {
    auto root = provisioner.files().readableJSONObject(aiderModelMetadataPath(provisioner));
    if (!root) return false;
    for (const auto& model : ComposerModels::all())
        if (!metadataEntryMatches(root->find(aiderModelName(model)), model)) return false;
    return true;
}

bool aiderModelSettingsMatches(const AgentProvisioner& provisioner) {
    std::string text = ConfigFileAccess::readTextOrEmpty(aiderModelSettingsPath(provisioner));
    if (!text::contains(text, YAMLMarkers::aiderModelSettingsStart) ||
        !text::contains(text, YAMLMarkers::aiderModelSettingsEnd))
        return false;
    const std::string settingLines[] = {"edit_format: diff",
                                        std::string("weak_model_name: ") + kFastModel,
                                        std::string("editor_model_name: ") + kFastModel,
                                        "editor_edit_format: editor-diff",
                                        "use_repo_map: true",
                                        "use_temperature: false"};
    for (const auto& model : ComposerModels::all()) {
        if (!text::contains(text, "- name: " + aiderModelName(model))) return false;
        for (const auto& line : settingLines)
            if (!text::contains(text, line)) return false;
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

void installAider(const AgentProvisioner& provisioner, const RelaydenSettings& settings) {
    const ConfigFileAccess& files = provisioner.files();
    // All three are read before any is written: a file we refuse leaves the others untouched too.
    const fs::path metadataFile = aiderModelMetadataPath(provisioner);
    JSONObject metadata = files.readJSONObject(metadataFile, {});
    const fs::path settingsFile = aiderModelSettingsPath(provisioner);
    std::string settingsText = ConfigFileAccess::readText(settingsFile);
    const fs::path configFile = aiderConfigPath(provisioner);
    std::string configText = ConfigFileAccess::readText(configFile);

    for (const auto& model : ComposerModels::all()) metadata.set(aiderModelName(model), metadataEntry(model));
    files.writeJSONValue(JSONValue(std::move(metadata)), metadataFile);

    std::set<std::string, std::less<>> names;
    for (const auto& model : ComposerModels::all()) names.insert(aiderModelName(model));
    settingsText = removeMarkedBlock(settingsText, YAMLMarkers::aiderModelSettingsStart,
                                     YAMLMarkers::aiderModelSettingsEnd);
    settingsText = removeTopLevelYAMLListItems(names, settingsText);
    files.writeText(withBlockAppended(settingsText, aiderModelSettingsBlock()), settingsFile);

    configText = removeMarkedBlock(configText, YAMLMarkers::aiderStart, YAMLMarkers::aiderEnd);
    configText = removeTopLevelYAMLKeys(kBlockKeys, configText);
    // The user's own API keys for other providers live in this file.
    files.writeText(withBlockAppended(configText, aiderConfigBlock(provisioner, settings)), configFile,
                    FileSecrecy::credentials);
}

}  // namespace relayden
