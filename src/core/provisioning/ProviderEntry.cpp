#include "provisioning/ProviderEntry.h"

#include <algorithm>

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

JSONObject localProviderEntry(const RelaydenSettings& settings) {
    JSONObject entry;
    entry.set("options", JSONObject{{"baseURL", settings.baseURL()}, {"apiKey", ProvisionerText::placeholderClientKey}});
    entry.set("models", opencodeModelDefinitions());
    return entry;
}

namespace {

// The built value, read as the agents read loosely typed files: texts trimmed, and an
// object with exactly the built members.
bool looselyEqual(const JSONValue* value, const JSONValue& built) {
    if (const std::string* text = built.stringValue()) return trimmedText(value) == *text;
    const JSONObject* members = built.objectValue();
    if (!members) return value && *value == built;
    if (!value || !value->isObject() || value->objectValue()->size() != members->size()) return false;
    return std::all_of(members->begin(), members->end(),
                       [&](const auto& member) { return looselyEqual(value->get(member.key), member.value); });
}

}  // namespace

bool localProviderMatches(const JSONObject& entry, const JSONObject& built) {
    if (entry.size() != built.size()) return false;
    for (const auto& member : built) {
        const JSONValue* value = entry.find(member.key);
        if (member.key != "models") {
            if (!looselyEqual(value, member.value)) return false;
            continue;
        }
        // Models of the user's beside ours do no harm.
        if (!value || !value->isObject()) return false;
        for (const auto& model : ComposerModels::all())
            if (!modelDefinitionMatches(value->get(model.id), model)) return false;
    }
    return true;
}

}  // namespace relayden
