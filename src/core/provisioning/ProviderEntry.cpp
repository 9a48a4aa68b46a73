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

void setLocalProvider(JSONCDocument& config, const JSONCDocument::Path& path, const JSONObject& built) {
    const JSONValue* existing = config.find(path);
    if (existing && existing->isObject() && localProviderMatches(*existing->objectValue(), built)) return;
    JSONObject entry = built;
    if (const JSONObject* models = existing ? existing->getObject(kModels) : nullptr) {
        JSONObject& ours = *entry.find(kModels)->objectValue();
        for (const auto& model : *models)
            if (!ours.contains(model.key)) ours.append(model.key, model.value);
    }
    // Ours whole, member by member, so that what stays keeps its text.
    config.set(path, entry);
}

namespace {

// `open`: the member whose own members may be the user's (our entry's models).
void removeStrangers(JSONCDocument& config, const JSONCDocument::Path& path, const JSONObject& built,
                     const char* open = nullptr) {
    const JSONValue* existing = config.find(path);
    if (!existing || !existing->isObject()) return;
    std::vector<std::string> strangers;
    std::vector<std::pair<std::string, const JSONObject*>> within;
    for (const auto& member : *existing->objectValue()) {
        const JSONValue* ours = built.find(member.key);
        if (!ours) strangers.push_back(member.key);
        else if (ours->isObject()) within.emplace_back(member.key, ours->objectValue());
    }
    JSONCDocument::Path at = path;
    at.push_back("");
    for (const auto& key : strangers) {
        at.back() = key;
        config.remove(at);
    }
    for (const auto& [key, ours] : within) {
        at.back() = key;
        if (open && key == open) {
            // Only our models, each ours whole.
            for (const auto& model : *ours) {
                JSONCDocument::Path modelPath = at;
                modelPath.push_back(model.key);
                if (model.value.isObject()) removeStrangers(config, modelPath, *model.value.objectValue());
            }
        } else {
            removeStrangers(config, at, *ours);
        }
    }
}

}  // namespace

void removeMembersNotBuilt(JSONCDocument& config, const JSONCDocument::Path& path, const JSONObject& built) {
    removeStrangers(config, path, built, kModels);
}

}  // namespace relayden
