#include "provisioning/ProviderEntry.h"

#include <algorithm>
#include <vector>

#include "provisioning/ProvisioningContext.h"
#include "support/LooseJSON.h"

namespace relayden {

using namespace LooseJSON;

namespace {

constexpr const char* kModels = "models";

}  // namespace

JSONObject agentModelDefinition(const ComposerModel& model) {
    JSONObject definition;
    definition.set("name", model.name);
    definition.set("cost", JSONObject{{"input", model.inputCost}, {"output", model.outputCost}});
    definition.set("limit", JSONObject{{"context", model.contextWindow}, {"output", model.outputLimit}});
    return definition;
}

bool isCatalogueModelID(const JSONValue* id) {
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
    entry.set(kModels, opencodeModelDefinitions());
    return entry;
}

bool looselyMatches(const JSONValue* value, const JSONValue& built) {
    switch (built.kind()) {
        case JSONValue::Kind::String:
            return trimmedText(value) == *built.stringValue();
        case JSONValue::Kind::Number:
            if (auto whole = built.integerValue()) return truncatedIntegerOrBool(value) == *whole;
            return numberOrBool(value) == built.doubleValue();
        case JSONValue::Kind::Bool:
            return boolOrWord(value) == built.boolValue();
        case JSONValue::Kind::Object: {
            const JSONObject& members = *built.objectValue();
            if (!value || !value->isObject() || value->objectValue()->size() != members.size()) return false;
            return std::all_of(members.begin(), members.end(),
                               [&](const auto& member) { return looselyMatches(value->get(member.key), member.value); });
        }
        case JSONValue::Kind::Array: {
            const JSONArray& elements = *built.arrayValue();
            if (!value || !value->isArray() || value->arrayValue()->size() != elements.size()) return false;
            for (std::size_t i = 0; i < elements.size(); ++i)
                if (!looselyMatches(&(*value->arrayValue())[i], elements[i])) return false;
            return true;
        }
        case JSONValue::Kind::Null:
            return value && value->isNull();
    }
    return false;
}

bool localProviderMatches(const JSONObject& entry, const JSONObject& built) {
    if (entry.size() != built.size()) return false;
    for (const auto& member : built) {
        const JSONValue* value = entry.find(member.key);
        if (member.key != kModels) {
            if (!looselyMatches(value, member.value)) return false;
            continue;
        }
        if (!value || !value->isObject()) return false;
        for (const auto& [id, definition] : *member.value.objectValue())
            if (!looselyMatches(value->get(id), definition)) return false;
    }
    return true;
}

void removeMembersNotIn(JSONCDocument& config, const JSONCDocument::Path& path, const JSONObject& built) {
    const JSONValue* object = &config.value();
    for (const auto& key : path) object = object ? object->get(key) : nullptr;
    if (!object || !object->isObject()) return;
    std::vector<JSONCDocument::Path> strangers;
    for (const auto& member : *object->objectValue()) {
        if (built.contains(member.key)) continue;
        strangers.push_back(path);
        strangers.back().push_back(member.key);
    }
    for (const auto& stranger : strangers) config.remove(stranger);
}

void setLocalProvider(JSONCDocument& config, const JSONCDocument::Path& path, const JSONObject& built) {
    const JSONValue* existing = &config.value();
    for (const auto& key : path) existing = existing ? existing->get(key) : nullptr;
    if (existing && existing->isObject() && localProviderMatches(*existing->objectValue(), built)) return;
    const JSONValue* models = existing ? existing->get(kModels) : nullptr;
    if (!models || !models->isObject()) {
        config.set(path, built);
        return;
    }
    // Ours whole, member by member, so that the user's models keep their text.
    removeMembersNotIn(config, path, built);
    JSONObject own = built;
    own.erase(kModels);
    config.setMembers(path, own);
    JSONCDocument::Path modelsPath = path;
    modelsPath.push_back(kModels);
    config.setMembers(modelsPath, *built.find(kModels)->objectValue());
}

}  // namespace relayden
