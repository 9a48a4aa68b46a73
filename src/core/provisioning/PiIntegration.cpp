#include "provisioning/PiIntegration.h"

#include <algorithm>
#include <vector>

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
constexpr const char* kModels = "models";

JSONObject piEntry(const RelaydenSettings& settings) {
    JSONObject entry;
    entry.set("baseUrl", settings.baseURL());
    entry.set("apiKey", ProvisionerText::placeholderClientKey);
    entry.set("authHeader", true);
    entry.set("api", kAPI);
    entry.set(kModels, piModelDefinitions());
    return entry;
}

// A model of the catalogue, which is ours whole; the user's models sit beside ours.
// Every element an object; each catalogue model there, and each of its elements ours.
bool modelsMatch(const JSONValue* models, const JSONArray& ours) {
    if (!models || !models->isArray() || !allObjects(*models->arrayValue())) return false;
    return std::all_of(ours.begin(), ours.end(), [&](const JSONValue& model) {
        bool found = false;
        for (const auto& element : *models->arrayValue()) {
            if (trimmedText(element.get("id")) != *model.getString("id")) continue;
            if (!looselyMatches(&element, model)) return false;
            found = true;
        }
        return found;
    });
}

bool entryMatches(const JSONValue* entry, const JSONObject& built) {
    if (!entry || !entry->isObject() || entry->objectValue()->size() != built.size()) return false;
    return std::all_of(built.begin(), built.end(), [&](const auto& member) {
        const JSONValue* value = entry->get(member.key);
        return member.key == kModels ? modelsMatch(value, *member.value.arrayValue()) : looselyMatches(value, member.value);
    });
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
    const JSONValue* providers = root ? root->get("providers") : nullptr;
    return entryMatches(providers ? providers->get(ProvisionerText::providerID) : nullptr, piEntry(settings));
}

AgentIntegrationStatus piStatus(const ProvisioningContext& provisioner, const RelaydenSettings& settings) {
    return ProvisioningContext::fileStatus(AgentIntegrationID::pi, piConfigPath(provisioner), settings,
                                        piConfigMatches(provisioner, settings), "Custom models installed");
}

void installPi(const ProvisioningContext& provisioner, const RelaydenSettings& settings) {
    JSONCDocument config = openJSONCFile(piConfigPath(provisioner), JSONObject{{"providers", JSONObject{}}});
    config.requireObject();
    const JSONCDocument::Path path = {"providers", ProvisionerText::providerID};
    const JSONObject built = piEntry(settings);
    const JSONValue* entry = config.find(path);
    if (!entryMatches(entry, built)) {
        JSONObject wanted = built;
        if (const JSONArray* models = entry ? entry->getArray(kModels) : nullptr) {
            // The user's models keep their places, ours take theirs, and ours still missing
            // come last; what is not a model at all goes.
            const JSONArray& ours = *built.find(kModels)->arrayValue();
            JSONArray kept;
            std::vector<bool> placed(ours.size(), false);
            for (const auto& model : *models) {
                if (!model.isObject()) continue;
                auto id = trimmedText(model.get("id"));
                auto at = std::find_if(ours.begin(), ours.end(), [&](const JSONValue& m) { return *m.getString("id") == id; });
                if (at == ours.end()) {
                    kept.push_back(model);
                } else {
                    // One of ours that still reads as ours stays as it is written.
                    kept.push_back(looselyMatches(&model, *at) ? model : *at);
                    placed[static_cast<std::size_t>(at - ours.begin())] = true;
                }
            }
            for (std::size_t i = 0; i < ours.size(); ++i)
                if (!placed[i]) kept.push_back(ours[i]);
            if (std::any_of(models->begin(), models->end(), [](const JSONValue& m) { return !m.isObject(); }))
                config.removeElements({path[0], path[1], kModels}, [](const JSONValue& m) { return !m.isObject(); });
            wanted.set(kModels, std::move(kept));
        }
        // Ours whole, member by member, so that what stays keeps its text.
        config.set(path, wanted);
    }
    std::vector<PlannedWrite> writes;
    addWriteIfChanged(writes, config, FileSecrecy::credentials);
    provisioner.files().writeAll(writes);
}

}  // namespace relayden
