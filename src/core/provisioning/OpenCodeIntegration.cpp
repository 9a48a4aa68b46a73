#include "provisioning/OpenCodeIntegration.h"

#include "provisioning/AgentProvisioner.h"
#include "provisioning/ProviderConfigLayers.h"
#include "support/LooseJSON.h"
#include "support/Text.h"

namespace relayden {

namespace fs = std::filesystem;
using namespace LooseJSON;

namespace {
constexpr const char* kDefaultModel = "relayden/composer-2.5-fast";
}

ProviderConfigLayers opencodeConfigLayers(const AgentProvisioner& provisioner) {
    const fs::path folder = provisioner.configHomeDirectory() / "opencode";
    return {{folder / "config.json", folder / "opencode.json", folder / "opencode.jsonc"}, 1};
}

fs::path opencodeConfigPath(const AgentProvisioner& provisioner) { return opencodeConfigLayers(provisioner).target(); }

JSONObject agentModelDefinition(const ComposerModel& model) {
    JSONObject definition;
    definition.set("name", model.name);
    definition.set("cost", JSONObject{{"input", model.inputCost}, {"output", model.outputCost}});
    definition.set("limit", JSONObject{{"context", model.contextWindow}, {"output", model.outputLimit}});
    return definition;
}

JSONObject opencodeModelDefinitions() {
    JSONObject models;
    for (const auto& model : ComposerModels::all()) models.set(model.id, agentModelDefinition(model));
    return models;
}

bool modelDefinitionMatches(const JSONValue* value, const ComposerModel& model) {
    if (!value || !value->isObject()) return false;
    if (trimmedText(value->get("name")) != model.name) return false;
    const JSONValue* cost = value->get("cost");
    if (!cost || !cost->isObject()) return false;
    if (numberOrBool(cost->get("input")) != model.inputCost || numberOrBool(cost->get("output")) != model.outputCost)
        return false;
    const JSONValue* limit = value->get("limit");
    if (!limit || !limit->isObject()) return false;
    return truncatedIntegerOrBool(limit->get("context")) == model.contextWindow &&
           truncatedIntegerOrBool(limit->get("output")) == model.outputLimit;
}

bool localProviderMatches(const JSONObject& entry, const RelaydenSettings& settings) {
    const JSONValue* options = entry.find("options");
    if (!options || !options->isObject()) return false;
    if (trimmedText(options->get("baseURL")) != settings.baseURL()) return false;
    if (trimmedText(options->get("apiKey")) != ProvisionerText::placeholderClientKey) return false;
    const JSONValue* models = entry.find("models");
    if (!models || !models->isObject()) return false;
    for (const auto& model : ComposerModels::all())
        if (!modelDefinitionMatches(models->get(model.id), model)) return false;
    return true;
}

bool opencodeConfigMatches(const AgentProvisioner& provisioner, const RelaydenSettings& settings) {
    return providerLayersMatch(opencodeConfigLayers(provisioner), settings);
}

AgentIntegrationStatus opencodeStatus(const AgentProvisioner& provisioner, const RelaydenSettings& settings) {
    return AgentProvisioner::fileStatus(AgentIntegrationID::opencode, opencodeConfigPath(provisioner), settings,
                                        opencodeConfigMatches(provisioner, settings), "Composer models installed",
                                        "OpenCode config not found");
}

void installOpenCode(const AgentProvisioner& provisioner, const RelaydenSettings& settings) {
    installProviderLayers(provisioner.files(), opencodeConfigLayers(provisioner), JSONObject{},
                          [&](JSONCDocument& config, const JSONValue& merged) {
                              config.remove({"provider", "cursor"});
                              config.remove({"provider", "cursorsdk"});
                              JSONObject entry;
                              entry.set("npm", "@ai-sdk/openai-compatible");
                              entry.set("name", RelaydenBrand::displayName);
                              entry.set("options", JSONObject{{"baseURL", settings.baseURL()},
                                                              {"apiKey", ProvisionerText::placeholderClientKey}});
                              entry.set("models", opencodeModelDefinitions());
                              config.set({"provider", ProvisionerText::providerID}, entry);
                              auto model = trimmedText(merged.get("model"));
                              if ((model && (text::startsWith(*model, "cursor/") ||
                                             text::startsWith(*model, "cursorsdk/"))) ||
                                  !merged.get("model"))
                                  config.set({"model"}, kDefaultModel);
                          });
}

}  // namespace relayden
