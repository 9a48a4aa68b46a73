#include "provisioning/PiIntegration.h"

#include "model/ComposerModels.h"
#include "provisioning/JSONCFiles.h"
#include "provisioning/ProviderEntry.h"
#include "provisioning/ProvisioningContext.h"
#include "support/LooseJSON.h"

namespace relayden {

namespace fs = std::filesystem;
using namespace LooseJSON;

namespace {

constexpr const char* kAPI = "openai-completions";

bool piModelMatches(const JSONValue& element, const ComposerModel& model) {
    if (!modelDefinitionMatches(&element, model)) return false;
    return trimmedText(element.get("id")) == model.id && trimmedText(element.get("api")) == kAPI &&
           boolOrWord(element.get("reasoning")) == false &&
           truncatedIntegerOrBool(element.get("contextWindow")) == model.contextWindow &&
           truncatedIntegerOrBool(element.get("maxTokens")) == model.outputLimit;
}

}  // namespace

fs::path piConfigPath(const ProvisioningContext& provisioner) {
    return provisioner.folderFromEnvironment("PI_CODING_AGENT_DIR", {.homeExpanded = true})
               .value_or(provisioner.homeDirectory() / ".pi" / "agent") /
           "models.json";
}

JSONArray piModelDefinitions() {
    JSONArray models;
    for (const auto& model : ComposerModels::all()) {
        JSONObject definition = agentModelDefinition(model);
        definition.set("id", model.id);
        definition.set("api", kAPI);
        definition.set("reasoning", false);
        definition.set("input", JSONArray{JSONValue("text")});
        definition.set("contextWindow", model.contextWindow);
        definition.set("maxTokens", model.outputLimit);
        definition.set("cost", JSONObject{{"input", model.inputCost},
                                          {"output", model.outputCost},
                                          {"cacheRead", 0},
                                          {"cacheWrite", 0}});
        definition.set("compat", JSONObject{{"supportsUsageInStreaming", true},
                                            {"maxTokensField", "max_tokens"},
                                            {"requiresAssistantAfterToolResult", false}});
        models.push_back(std::move(definition));
    }
    return models;
}

bool piConfigMatches(const ProvisioningContext& provisioner, const RelaydenSettings& settings) {
    auto root = readJSONCFile(piConfigPath(provisioner));
    if (!root) return false;
    const JSONValue* providers = root->get("providers");
    const JSONValue* entry = providers ? providers->get(ProvisionerText::providerID) : nullptr;
    if (!entry || !entry->isObject()) return false;
    if (trimmedText(entry->get("baseUrl")) != settings.baseURL()) return false;
    if (trimmedText(entry->get("apiKey")) != ProvisionerText::placeholderClientKey) return false;
    if (boolOrWord(entry->get("authHeader")) != true) return false;
    if (trimmedText(entry->get("api")) != kAPI) return false;
    const JSONArray* models = entry->getArray("models");
    if (!models) return false;
    for (const auto& element : *models)
        if (!element.isObject()) return false;
    for (const auto& model : ComposerModels::all()) {
        bool found = false;
        for (const auto& element : *models)
            if (piModelMatches(element, model)) {
                found = true;
                break;
            }
        if (!found) return false;
    }
    return true;
}

AgentIntegrationStatus piStatus(const ProvisioningContext& provisioner, const RelaydenSettings& settings) {
    return ProvisioningContext::fileStatus(AgentIntegrationID::pi, piConfigPath(provisioner), settings,
                                        piConfigMatches(provisioner, settings), "Custom models installed");
}

void installPi(const ProvisioningContext& provisioner, const RelaydenSettings& settings) {
    JSONCDocument config = openJSONCFile(piConfigPath(provisioner), JSONObject{{"providers", JSONObject{}}});
    config.requireObject();
    JSONObject entry;
    entry.set("baseUrl", settings.baseURL());
    entry.set("apiKey", ProvisionerText::placeholderClientKey);
    entry.set("authHeader", true);
    entry.set("api", kAPI);
    entry.set("models", piModelDefinitions());
    config.set({"providers", ProvisionerText::providerID}, entry);
    std::vector<PlannedWrite> writes;
    addWriteIfChanged(writes, config, FileSecrecy::credentials);
    provisioner.files().writeAll(writes);
}

}  // namespace relayden
