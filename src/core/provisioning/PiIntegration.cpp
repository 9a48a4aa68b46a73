/*
 * Builds pi's "relayden" provider entry and checks or writes it in pi's models.json. piEntry feeds
 * both piConfigMatches and installPi, so the status checks exactly what the install writes. The
 * entry is compared member by member through looselyHolds, except its models list: modelsMatch
 * checks that list by id, so the user's own models and their order are left alone. installPi edits
 * the parsed document in place, rebuilds the models list only when the entry does not match, and
 * passes the result to the provisioner's file access as one credentials write.
 */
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

// pi strips "//" comments and trailing commas, then reads the rest with JSON.parse.
const AgentJSONReader kPiReader{
    .agent = "pi",
    .options = {.allowComments = true, .allowBlockComments = false, .allowTrailingCommas = true},
    .byteOrderMark = false,
    .takes = "pi reads \"//\" comments and trailing commas in this file but nothing else beyond JSON, and drops the "
             "whole file over it"};
constexpr const char* kModels = "models";

// Built fresh from the current settings for each status check and each install; the members set
// here are the ones both treat as ours.
JSONObject piEntry(const RelaydenSettings& settings) {
    JSONObject entry;
    entry.set("baseUrl", settings.baseURL());
    entry.set("apiKey", ProvisionerText::placeholderClientKey);
    entry.set("authHeader", true);
    entry.set("api", kAPI);
    entry.set(kModels, piModelDefinitions());
    return entry;
}

// A model of the catalogue is ours by its id, the user's models sit beside ours, and what
// the user added inside one of ours is theirs. Every element an object; each catalogue
// model there, and each element of that id holds ours.
bool modelsMatch(const JSONValue* models, const JSONArray& ours) {
    // A missing list, a list that is not an array, or a list holding any non-object fails the
    // whole match, and installPi then rebuilds the list.
    if (!models || !models->isArray() || !allObjects(*models->arrayValue())) return false;
    return std::all_of(ours.begin(), ours.end(), [&](const JSONValue& model) {
        bool found = false;
        for (const auto& element : *models->arrayValue()) {
            // Only the user's id is trimmed before comparing; ours comes from the catalogue and
            // always has an id.
            if (trimmedText(element.get("id")) != *model.getString("id")) continue;
            if (!looselyHolds(&element, model)) return false;
            found = true;
        }
        return found;
    });
}

// Models need their own check because looselyHolds compares arrays by length and position, so any
// user model beside ours would count as a mismatch.
bool entryMatches(const JSONValue* entry, const JSONObject& built) {
    if (!entry || !entry->isObject()) return false;
    return std::all_of(built.begin(), built.end(), [&](const auto& member) {
        const JSONValue* value = entry->get(member.key);
        return member.key == kModels ? modelsMatch(value, *member.value.arrayValue()) : looselyHolds(value, member.value);
    });
}

}  // namespace

// PI_CODING_AGENT_DIR is taken untrimmed, with "~" expanded. A relative value throws
// AgentFolderUnknown from folderFromEnvironment; it does not fall back to ~/.pi/agent.
fs::path piConfigPath(const ProvisioningContext& provisioner) {
    return provisioner.folderFromEnvironment("PI_CODING_AGENT_DIR", {.homeExpanded = true})
               .value_or(provisioner.homeDirectory() / ".pi" / "agent") /
           "models.json";
}

JSONArray piModelDefinitions() {
    JSONArray models;
    for (const auto& model : ComposerModels::all()) {
        // Starts from the shared name, cost and limit. The "cost" set below replaces the shared
        // one with pi's four-field form, while "limit" stays.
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
    // Read with EmptyJSONFile::refused and pi's reader. When nothing is read, or there is no
    // "providers" member, entryMatches gets null and reports no match.
    auto root = readJSONCFile(piConfigPath(provisioner), EmptyJSONFile::refused, kPiReader);
    const JSONValue* providers = root ? root->get("providers") : nullptr;
    return entryMatches(providers ? providers->get(ProvisionerText::providerID) : nullptr, piEntry(settings));
}

AgentIntegrationStatus piStatus(const ProvisioningContext& provisioner, const RelaydenSettings& settings) {
    return ProvisioningContext::fileStatus(AgentIntegrationID::pi, piConfigPath(provisioner), settings,
                                        piConfigMatches(provisioner, settings), "Custom models installed");
}

void installPi(const ProvisioningContext& provisioner, const RelaydenSettings& settings) {
    // A new file starts as {"providers": {}}; requireObject runs before any edit or write.
    JSONCDocument config =
        openJSONCFile(piConfigPath(provisioner), JSONObject{{"providers", JSONObject{}}}, EmptyJSONFile::refused, kPiReader);
    config.requireObject();
    const JSONCDocument::Path path = {"providers", ProvisionerText::providerID};
    const JSONObject built = piEntry(settings);
    const JSONValue* entry = config.find(path);
    if (!entryMatches(entry, built)) {
        JSONObject wanted = built;
        // Where each of our models stands in the list, and which it is.
        std::vector<std::pair<std::size_t, const JSONValue*>> ourPlaces;
        // Only an existing models list is reconciled. With no entry, or no list in the entry,
        // wanted keeps the built list and setOurs writes it whole.
        if (const JSONArray* models = entry ? entry->getArray(kModels) : nullptr) {
            // The user's models keep their places, ours keep theirs, and ours still missing
            // come last; what is not a model at all goes.
            const JSONArray& ours = *built.find(kModels)->arrayValue();
            JSONArray kept;
            std::vector<bool> placed(ours.size(), false);
            for (const auto& model : *models) {
                if (!model.isObject()) continue;
                auto id = trimmedText(model.get("id"));
                // Example: a user list [X, A(stale), 7] with ours [A, B] gives kept = [X, A, B],
                // ourPlaces records A at index 1, and the 7 is dropped.
                auto at = std::find_if(ours.begin(), ours.end(), [&](const JSONValue& m) { return *m.getString("id") == id; });
                if (at != ours.end()) {
                    ourPlaces.emplace_back(kept.size(), &*at);
                    placed[static_cast<std::size_t>(at - ours.begin())] = true;
                }
                kept.push_back(model);
            }
            for (std::size_t i = 0; i < ours.size(); ++i)
                if (!placed[i]) kept.push_back(ours[i]);
            // Removing the non-objects from the document keeps its element indices equal to those
            // in kept, and the per-model fix below finds each model by those indices.
            if (std::any_of(models->begin(), models->end(), [](const JSONValue& m) { return !m.isObject(); }))
                config.removeElements({path[0], path[1], kModels}, [](const JSONValue& m) { return !m.isObject(); });
            wanted.set(kModels, std::move(kept));
        }
        // The list is set from kept, which holds the user's copies of our models. The loop below
        // then sets only our members inside each copy, so keys the user added stay.
        config.setOurs(path, wanted);
        // Inside each of our models, only our members.
        for (const auto& [place, model] : ourPlaces)
            if (!looselyHolds(config.find({path[0], path[1], kModels, JSONCDocument::Step::element(place)}), *model))
                config.setOurs({path[0], path[1], kModels, JSONCDocument::Step::element(place)}, *model);
    }
    std::vector<PlannedWrite> writes;
    // Credentials secrecy, because the file carries the key.
    addWriteIfChanged(writes, config, FileSecrecy::credentials, kPiReader);
    provisioner.files().writeAll(writes);
}

}  // namespace relayden
