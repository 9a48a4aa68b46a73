#include "provisioning/OpenCodeIntegration.h"

#include "provisioning/AgentProvisioner.h"
#include "support/LooseJSON.h"
#include "support/Text.h"

namespace relayden {

namespace fs = std::filesystem;
using namespace LooseJSON;

namespace {
constexpr const char* kDefaultModel = "relayden/composer-2.5-fast";
}

fs::path opencodeConfigPath(const AgentProvisioner& provisioner) {
    return provisioner.configHomeDirectory() / "opencode" / "opencode.json";
}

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

bool providerFileMatches(const AgentProvisioner& provisioner, const fs::path& file, const RelaydenSettings& settings) {
    if (!ConfigFileAccess::exists(file)) return false;
    try {
        JSONObject root = provisioner.files().readJSONObject(file, {});
        const JSONValue* providers = root.find("provider");
        const JSONObject* entry = providers ? providers->getObject(ProvisionerText::providerID) : nullptr;
        return entry && localProviderMatches(*entry, settings);
    } catch (const std::exception&) {
        return false;
    }
}

bool opencodeConfigMatches(const AgentProvisioner& provisioner, const RelaydenSettings& settings) {
    return providerFileMatches(provisioner, opencodeConfigPath(provisioner), settings);
}

AgentIntegrationStatus opencodeStatus(const AgentProvisioner& provisioner, const RelaydenSettings& settings) {
    return AgentProvisioner::fileStatus(AgentIntegrationID::opencode, opencodeConfigPath(provisioner), settings,
                                        opencodeConfigMatches(provisioner, settings), "Composer models installed",
                                        "OpenCode config not found");
}

void installOpenCode(const AgentProvisioner& provisioner, const RelaydenSettings& settings) {
    const fs::path file = opencodeConfigPath(provisioner);
    JSONObject root = provisioner.files().readJSONObject(file, {});
    JSONObject providers;
    if (auto existing = root.find("provider"); existing && existing->isObject()) providers = *existing->objectValue();
    providers.erase("cursor");
    providers.erase("cursorsdk");
    JSONObject entry;
    entry.set("npm", "@ai-sdk/openai-compatible");
    entry.set("name", RelaydenBrand::displayName);
    entry.set("options", JSONObject{{"baseURL", settings.baseURL()}, {"apiKey", ProvisionerText::placeholderClientKey}});
    entry.set("models", opencodeModelDefinitions());
    providers.set(ProvisionerText::providerID, std::move(entry));
    root.set("provider", std::move(providers));

    auto model = trimmedText(root.find("model"));
    if ((model && (text::startsWith(*model, "cursor/") || text::startsWith(*model, "cursorsdk/"))) ||
        !root.contains("model"))
        root.set("model", kDefaultModel);
    provisioner.files().writeJSONValue(JSONValue(std::move(root)), file, FileSecrecy::credentials);
}

}  // namespace relayden
