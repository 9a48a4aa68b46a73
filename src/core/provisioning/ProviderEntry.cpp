#include "provisioning/ProviderEntry.h"

#include "provisioning/ProvisioningContext.h"
#include "support/LooseJSON.h"

namespace relayden {

using namespace LooseJSON;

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

}  // namespace relayden
