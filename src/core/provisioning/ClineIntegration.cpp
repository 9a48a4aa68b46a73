#include "provisioning/ClineIntegration.h"

#include <cstdio>
#include <ctime>
#include <optional>

#include "provisioning/JSONCFiles.h"
#include "provisioning/ProvisioningContext.h"
#include "support/LooseJSON.h"
#include "support/Text.h"

namespace relayden {

namespace fs = std::filesystem;
using namespace LooseJSON;

namespace {

constexpr const char* actModel = "composer-2.5";
constexpr const char* planModel = "composer-2.5-fast";
// The CLI's name for the provider the extension calls "openai".
constexpr const char* cliProviderID = "openai-compatible";
constexpr const char* secretsKey = "openAiApiKey";

JSONObject cliProviderSettings(const RelaydenSettings& settings) {
    return JSONObject{{"provider", cliProviderID},
                      {"apiKey", ProvisionerText::placeholderClientKey},
                      {"model", actModel},
                      {"baseUrl", settings.baseURL()}};
}

// The settings member of a providers file's entry holds ours.
bool cliProviderSettingsMatch(const JSONValue* entry, const RelaydenSettings& settings) {
    const JSONValue* current = entry ? entry->get("settings") : nullptr;
    if (!current || !current->isObject()) return false;
    for (const auto& member : cliProviderSettings(settings)) {
        const JSONValue* value = current->get(member.key);
        if (!value || !(*value == member.value)) return false;
    }
    return true;
}

std::string isoTime(std::int64_t milliseconds) {
    std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(milliseconds % 1000));
    return buffer;
}

bool stringMemberEquals(const JSONObject& object, std::string_view key, std::string_view expected) {
    const JSONValue* value = object.find(key);
    return value && value->stringValue() && *value->stringValue() == expected;
}

}  // namespace

fs::path clineDataFolder(const ProvisioningContext& provisioner) {
    // Cline trims both values; the data folder's own variable wins.
    const AgentFolderVariable trimmed{.trimmed = true};
    if (auto data = provisioner.folderFromEnvironment("CLINE_DATA_DIR", trimmed)) return *data;
    return provisioner.folderFromEnvironment("CLINE_DIR", trimmed).value_or(provisioner.homeDirectory() / ".cline") /
           "data";
}

fs::path clineStatePath(const ProvisioningContext& provisioner) { return clineDataFolder(provisioner) / "globalState.json"; }

fs::path clineSecretsPath(const ProvisioningContext& provisioner) { return clineDataFolder(provisioner) / "secrets.json"; }

fs::path clineProvidersPath(const ProvisioningContext& provisioner) {
    return clineDataFolder(provisioner) / "settings" / "providers.json";
}

JSONObject clineModelInfo(std::string_view modelID) {
    const auto& all = ComposerModels::all();
    auto candidates = ComposerModels::modelIDCandidates(modelID);
    const ComposerModel* picked = &all.front();
    for (const auto& model : all) {
        if (candidates.count(text::lower(model.id)) ||
            candidates.count(text::lower(text::replaceAll(model.id, ".", "-")))) {
            picked = &model;
            break;
        }
    }
    JSONObject info;
    info.set("maxTokens", picked->outputLimit);
    info.set("contextWindow", picked->contextWindow);
    info.set("supportsImages", true);
    info.set("supportsPromptCache", false);
    info.set("inputPrice", picked->inputCost);
    info.set("outputPrice", picked->outputCost);
    info.set("temperature", 0);
    info.set("supportsTools", true);
    info.set("supportsStreaming", true);
    info.set("systemRole", "system");
    return info;
}

bool clineModelInfoMatches(const JSONValue* value, const ComposerModel& model) {
    if (!value || !value->isObject()) return false;
    return truncatedIntegerOrBool(value->get("maxTokens")) == model.outputLimit &&
           truncatedIntegerOrBool(value->get("contextWindow")) == model.contextWindow &&
           numberOrBool(value->get("inputPrice")) == model.inputCost &&
           numberOrBool(value->get("outputPrice")) == model.outputCost &&
           boolOrWord(value->get("supportsTools")) == true && boolOrWord(value->get("supportsStreaming")) == true;
}

JSONObject clineStateApplied(JSONObject state, const RelaydenSettings& settings) {
    state.set("actModeApiProvider", "openai");
    state.set("planModeApiProvider", "openai");
    state.set("actModeOpenAiModelId", actModel);
    state.set("planModeOpenAiModelId", planModel);
    state.set("actModeOpenAiModelInfo", clineModelInfo(actModel));
    state.set("planModeOpenAiModelInfo", clineModelInfo(planModel));
    state.set("openAiHeaders", JSONObject{});
    state.set("openAiBaseUrl", settings.baseURL());
    state.set("welcomeViewCompleted", true);
    if (!state.contains("remoteRulesToggles")) state.set("remoteRulesToggles", JSONObject{});
    if (!state.contains("remoteWorkflowToggles")) state.set("remoteWorkflowToggles", JSONObject{});
    return state;
}

JSONObject clineProvidersApplied(JSONObject providers, const RelaydenSettings& settings, std::string_view updatedAt) {
    const JSONValue* entries = providers.find("providers");
    const JSONValue* lastUsed = providers.find("lastUsedProvider");
    if (entries && cliProviderSettingsMatch(entries->get(cliProviderID), settings) && lastUsed &&
        lastUsed->stringValue() && *lastUsed->stringValue() == cliProviderID)
        return providers;
    JSONObject all = entries && entries->isObject() ? *entries->objectValue() : JSONObject{};
    all.set(cliProviderID, JSONObject{{"settings", cliProviderSettings(settings)},
                                      {"updatedAt", updatedAt},
                                      {"tokenSource", "manual"}});
    providers.set("providers", std::move(all));
    providers.set("lastUsedProvider", cliProviderID);
    // The CLI refuses the whole file without these.
    if (!providers.contains("version")) providers.set("version", 1);
    if (!providers.contains("modes")) providers.set("modes", JSONObject{});
    return providers;
}

bool clineProvidersMatch(const ProvisioningContext& provisioner, const RelaydenSettings& settings) {
    const fs::path file = clineProvidersPath(provisioner);
    if (!ConfigFileAccess::exists(file)) return true;
    auto read = readJSONCFile(file);
    const JSONObject* providers = read ? read->objectValue() : nullptr;
    if (!providers) return false;
    const JSONValue* entries = providers->find("providers");
    return stringMemberEquals(*providers, "lastUsedProvider", cliProviderID) &&
           cliProviderSettingsMatch(entries ? entries->get(cliProviderID) : nullptr, settings);
}

bool clineSecretsMatch(const ProvisioningContext& provisioner) {
    auto secrets = readJSONCFile(clineSecretsPath(provisioner));
    const std::string* key = secrets ? secrets->getString(secretsKey) : nullptr;
    return key && *key == ProvisionerText::placeholderClientKey;
}

bool clineConfigMatches(const ProvisioningContext& provisioner, const RelaydenSettings& settings) {
    auto read = readJSONCFile(clineStatePath(provisioner));
    if (!read || !read->isObject()) return false;
    const JSONObject& state = *read->objectValue();
    const auto& models = ComposerModels::all();
    return !state.empty() && stringMemberEquals(state, "actModeApiProvider", "openai") &&
           stringMemberEquals(state, "planModeApiProvider", "openai") &&
           stringMemberEquals(state, "actModeOpenAiModelId", actModel) &&
           stringMemberEquals(state, "planModeOpenAiModelId", planModel) &&
           stringMemberEquals(state, "openAiBaseUrl", settings.baseURL()) &&
           clineModelInfoMatches(state.find("actModeOpenAiModelInfo"), models[0]) &&
           clineModelInfoMatches(state.find("planModeOpenAiModelInfo"), models[1]) &&
           clineSecretsMatch(provisioner) &&
           clineProvidersMatch(provisioner, settings);
}

AgentIntegrationStatus clineStatus(const ProvisioningContext& provisioner, const RelaydenSettings& settings) {
    return ProvisioningContext::fileStatus(AgentIntegrationID::cline, clineStatePath(provisioner), settings,
                                        clineConfigMatches(provisioner, settings), "Provider profile installed");
}

void installCline(const ProvisioningContext& provisioner, const RelaydenSettings& settings) {
    const ConfigFileAccess& files = provisioner.files();
    // Every file read and every edit made before any is written, so that no failure
    // leaves Cline pointed at us with the user's own key.
    const fs::path stateFile = clineStatePath(provisioner);
    JSONCDocument state = openJSONCFile(stateFile);
    state.requireObject();
    state.setMembers({}, clineStateApplied(*state.value().objectValue(), settings));

    JSONCDocument secrets = openJSONCFile(clineSecretsPath(provisioner));
    secrets.requireObject();
    secrets.setMembers({}, JSONObject{{secretsKey, ProvisionerText::placeholderClientKey}});

    const fs::path providersFile = clineProvidersPath(provisioner);
    std::optional<JSONCDocument> providers;
    if (ConfigFileAccess::exists(providersFile)) {
        providers.emplace(openJSONCFile(providersFile));
        providers->requireObject();
        JSONObject applied = clineProvidersApplied(*providers->value().objectValue(), settings,
                                                   isoTime(files.nowMilliseconds()));
        // Other providers' entries stay as they are written.
        if (const JSONObject* entries = applied.find("providers")->objectValue())
            providers->setMembers({"providers"}, *entries);
        applied.erase("providers");
        providers->setMembers({}, applied);
    }

    std::vector<PlannedWrite> writes;
    addWriteIfChanged(writes, state);
    addWriteIfChanged(writes, secrets, FileSecrecy::credentials);
    // Other providers' keys live here too.
    if (providers) addWriteIfChanged(writes, *providers, FileSecrecy::credentials);
    // The data folder also holds the secrets file: made private when we create it.
    files.ensureParentDirectory(stateFile, FileSecrecy::credentials);
    files.writeAll(writes);
}

}  // namespace relayden
