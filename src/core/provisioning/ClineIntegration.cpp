#include "provisioning/ClineIntegration.h"

#include "provisioning/AgentProvisioner.h"
#include "support/Text.h"

namespace relayden {

namespace fs = std::filesystem;
using namespace configvalue;

namespace {

constexpr const char* actModel = "composer-2.5";
constexpr const char* planModel = "composer-2.5-fast";

bool stringMemberEquals(const JSONObject& object, std::string_view key, std::string_view expected) {
    const JSONValue* value = object.find(key);
    return value && value->stringValue() && *value->stringValue() == expected;
}

}  // namespace

fs::path clineStatePath(const AgentProvisioner& provisioner) {
    return provisioner.homeDirectory() / ".cline" / "data" / "globalState.json";
}

fs::path clineSecretsPath(const AgentProvisioner& provisioner) {
    return provisioner.homeDirectory() / ".cline" / "data" / "secrets.json";
}

JSONObject clineModelInfo(std::string_view modelID) {
    const auto& all = ComposerModels::all();
    auto candidates = ComposerModels::modelIDCandidates(modelID);
    const ComposerModel* picked = &all.front();
    for (const auto& model : all) {
        if (candidates.count(text::lower(model.id)) ||
            candidates.count(text::lower(text::replaceAll(model.id, ".", "-")))) {
            picked = &model;
            break;
        }
    }
    JSONObject info;
    info.set("maxTokens", picked->outputLimit);
    info.set("contextWindow", picked->contextWindow);
    info.set("supportsImages", true);
    info.set("supportsPromptCache", false);
    info.set("inputPrice", picked->inputCost);
    info.set("outputPrice", picked->outputCost);
    info.set("temperature", 0);
    info.set("supportsTools", true);
    info.set("supportsStreaming", true);
    info.set("systemRole", "system");
    return info;
}

bool clineModelInfoMatches(const JSONValue* value, const ComposerModel& model) {
    if (!value || !value->isObject()) return false;
    return intValue(value->get("maxTokens")) == model.outputLimit &&
           intValue(value->get("contextWindow")) == model.contextWindow &&
           doubleValue(value->get("inputPrice")) == model.inputCost &&
           doubleValue(value->get("outputPrice")) == model.outputCost &&
           boolValue(value->get("supportsTools")) == true && boolValue(value->get("supportsStreaming")) == true;
}

JSONObject clineStateApplied(JSONObject state, const RelaydenSettings& settings) {
    state.set("actModeApiProvider", "openai");
    state.set("planModeApiProvider", "openai");
    state.set("actModeOpenAiModelId", actModel);
    state.set("planModeOpenAiModelId", planModel);
    state.set("actModeOpenAiModelInfo", clineModelInfo(actModel));
    state.set("planModeOpenAiModelInfo", clineModelInfo(planModel));
    state.set("openAiHeaders", JSONObject{});
    state.set("openAiBaseUrl", settings.baseURL());
    state.set("welcomeViewCompleted", true);
    if (!state.contains("remoteRulesToggles")) state.set("remoteRulesToggles", JSONObject{});
    if (!state.contains("remoteWorkflowToggles")) state.set("remoteWorkflowToggles", JSONObject{});
    return state;
}

bool jsonFileContains(const fs::path& file, std::string_view needle) {
    if (needle.empty() || !ConfigFileAccess::exists(file)) return false;
    return text::contains(ConfigFileAccess::readTextOrEmpty(file), needle);
}

bool clineConfigMatches(const AgentProvisioner& provisioner, const RelaydenSettings& settings) {
    auto read = provisioner.files().readableJSONObject(clineStatePath(provisioner));
    if (!read) return false;
    const JSONObject& state = *read;
    const auto& models = ComposerModels::all();
    return !state.empty() && stringMemberEquals(state, "actModeApiProvider", "openai") &&
           stringMemberEquals(state, "planModeApiProvider", "openai") &&
           stringMemberEquals(state, "actModeOpenAiModelId", actModel) &&
           stringMemberEquals(state, "planModeOpenAiModelId", planModel) &&
           stringMemberEquals(state, "openAiBaseUrl", settings.baseURL()) &&
           clineModelInfoMatches(state.find("actModeOpenAiModelInfo"), models[0]) &&
           clineModelInfoMatches(state.find("planModeOpenAiModelInfo"), models[1]) &&
           jsonFileContains(clineSecretsPath(provisioner), ProvisionerText::placeholderClientKey);
}

AgentIntegrationStatus clineStatus(const AgentProvisioner& provisioner, const RelaydenSettings& settings) {
    return AgentProvisioner::fileStatus(AgentIntegrationID::cline, clineStatePath(provisioner), settings,
                                        clineConfigMatches(provisioner, settings), "Provider profile installed");
}

void installCline(const AgentProvisioner& provisioner, const RelaydenSettings& settings) {
    const ConfigFileAccess& files = provisioner.files();
    const fs::path stateFile = clineStatePath(provisioner);
    JSONObject state = clineStateApplied(files.readJSONObject(stateFile, {}), settings);
    // The data folder also holds the secrets file: made private when we create it.
    files.ensureParentDirectory(stateFile, FileSecrecy::credentials);
    files.writeJSONValue(JSONValue(std::move(state)), stateFile);

    const fs::path secretsFile = clineSecretsPath(provisioner);
    JSONObject secrets = files.readJSONObject(secretsFile, {});
    secrets.set("openAiApiKey", ProvisionerText::placeholderClientKey);
    files.writeJSONValue(JSONValue(std::move(secrets)), secretsFile, FileSecrecy::credentials);
}

}  // namespace relayden
