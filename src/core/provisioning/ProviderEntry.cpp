/*
 * Builds the provider entry and model definitions that the JSON-configured agents share, and
 * compares existing values with them loosely. looselyHolds is the comparison behind the status
 * checks. setLocalProvider also uses it and skips the edit when the document already holds the
 * built entry.
 */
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

bool isCatalogueModelID(const JSONValue* id) {
    // A null pointer or a non-text id gives no text, and so no catalogue match.
    auto text = trimmedText(id);
    return text && std::any_of(ComposerModels::all().begin(), ComposerModels::all().end(),
                               [&](const ComposerModel& model) { return model.id == *text; });
}

JSONObject opencodeModelDefinitions() {
    JSONObject models;
    for (const auto& model : ComposerModels::all()) models.set(model.id, agentModelDefinition(model));
    return models;
}

JSONObject localProviderEntry(const RelaydenSettings& settings) {
    JSONObject entry;
    entry.set("options", JSONObject{{"baseURL", settings.baseURL()}, {"apiKey", ProvisionerText::placeholderClientKey}});
    entry.set("models", opencodeModelDefinitions());
    return entry;
}

bool looselyHolds(const JSONValue* value, const JSONValue& built) {
    switch (built.kind()) {
        case JSONValue::Kind::String:
            return trimmedText(value) == *built.stringValue();
        case JSONValue::Kind::Number:
            // Example: a built 4096 is held by 4096.9 or by "4096", because the value is truncated
            // before comparing; a fractional built number needs an equal double.
            if (auto whole = built.integerValue()) return truncatedIntegerOrBool(value) == *whole;
            return numberOrBool(value) == built.doubleValue();
        case JSONValue::Kind::Bool:
            return boolOrWord(value) == built.boolValue();
        case JSONValue::Kind::Object: {
            const JSONObject& members = *built.objectValue();
            if (!value || !value->isObject()) return false;
            return std::all_of(members.begin(), members.end(),
                               [&](const auto& member) { return looselyHolds(value->get(member.key), member.value); });
        }
        case JSONValue::Kind::Array: {
            const JSONArray& elements = *built.arrayValue();
            // Lists must match in length and position, so any element the user adds to a built
            // list fails the match.
            if (!value || !value->isArray() || value->arrayValue()->size() != elements.size()) return false;
            for (std::size_t i = 0; i < elements.size(); ++i)
                if (!looselyHolds(&(*value->arrayValue())[i], elements[i])) return false;
            return true;
        }
        case JSONValue::Kind::Null:
            // A built null is held only by a present null, not by a missing member.
            return value && value->isNull();
    }
    // Reached only for a kind the switch does not handle.
    return false;
}

void setLocalProvider(JSONCDocument& config, const JSONCDocument::Path& path, const JSONObject& built) {
    // A document that already holds the entry is not touched, so its text, comments and user
    // members stay as they are.
    if (looselyHolds(config.find(path), JSONValue(built))) return;
    config.setOurs(path, built);
}

}  // namespace relayden
