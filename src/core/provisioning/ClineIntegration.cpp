#include "provisioning/ClineIntegration.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "provisioning/JSONCFiles.h"
#include "provisioning/ProviderEntry.h"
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

// Cline reads each of its files with JSON.parse, and takes one it cannot for none at all.
const AgentJSONReader kClineReader{
    .agent = "Cline",
    .options = {},
    .byteOrderMark = false,
    .takes = "Cline reads this file as plain JSON, without comments or trailing commas, and takes it for empty over "
             "anything else"};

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

// The state members that are ours, with our members of those that are objects (what the
// user added inside them stays); Cline takes the texts as they stand.
JSONObject ownStateMembers(const RelaydenSettings& settings) {
    return JSONObject{{"actModeApiProvider", "openai"},
                      {"planModeApiProvider", "openai"},
                      {"actModeOpenAiModelId", actModel},
                      {"planModeOpenAiModelId", planModel},
                      {"actModeOpenAiModelInfo", clineModelInfo(actModel)},
                      {"planModeOpenAiModelInfo", clineModelInfo(planModel)},
                      {"openAiHeaders", JSONObject{}},
                      {"openAiBaseUrl", settings.baseURL()},
                      {"welcomeViewCompleted", true}};
}

// An OpenAI-compatible provider that is not ours: an address with neither our key nor
// one of our models. Cline has one such slot, which the install takes.
std::optional<std::string> usersOwnSlot(const JSONValue* baseURL, const JSONValue* key, const JSONValue* model) {
    auto address = trimmedText(baseURL);
    if (!address || address->empty() || trimmedText(key) == ProvisionerText::placeholderClientKey ||
        isCatalogueModelID(model))
        return std::nullopt;
    return *address;
}

// The address without what may hold a secret: the user and password before the host,
// and the query.
std::string shownAddress(std::string address) {
    address = address.substr(0, address.find('?'));
    const std::size_t host = address.find("://") == std::string::npos ? 0 : address.find("://") + 3;
    const std::size_t at = address.find('@', host);
    if (at != std::string::npos && at < address.find('/', host)) address.erase(host, at + 1 - host);
    return address;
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

JSONObject clineStateMembers(const JSONObject& state, const RelaydenSettings& settings) {
    JSONObject ours = ownStateMembers(settings);
    if (!state.contains("remoteRulesToggles")) ours.set("remoteRulesToggles", JSONObject{});
    if (!state.contains("remoteWorkflowToggles")) ours.set("remoteWorkflowToggles", JSONObject{});
    return ours;
}

std::optional<JSONObject> clineProvidersMembers(const JSONObject& providers, const RelaydenSettings& settings,
                                                std::string_view updatedAt) {
    const JSONValue* entries = providers.find("providers");
    const JSONValue* lastUsed = providers.find("lastUsedProvider");
    if (entries && cliProviderSettingsMatch(entries->get(cliProviderID), settings) && lastUsed &&
        lastUsed->stringValue() && *lastUsed->stringValue() == cliProviderID)
        return std::nullopt;
    JSONObject ours{{"providers", JSONObject{{cliProviderID, JSONObject{{"settings", cliProviderSettings(settings)},
                                                                        {"updatedAt", updatedAt},
                                                                        {"tokenSource", "manual"}}}}},
                    {"lastUsedProvider", cliProviderID}};
    // The CLI refuses the whole file without these.
    if (!providers.contains("version")) ours.set("version", 1);
    if (!providers.contains("modes")) ours.set("modes", JSONObject{});
    return ours;
}

namespace {

// The three files as a status reads them: all of them, so that one it cannot read is said
// whatever the others hold.
struct ClineFiles {
    std::optional<JSONValue> state, secrets, providers;
};

ClineFiles readClineFiles(const ProvisioningContext& provisioner) {
    auto read = [](const fs::path& file) { return readJSONCFile(file, EmptyJSONFile::refused, kClineReader); };
    return {read(clineStatePath(provisioner)), read(clineSecretsPath(provisioner)), read(clineProvidersPath(provisioner))};
}

// No providers file (the CLI imports the state then), or one whose last-used provider is ours.
bool providersMatch(const std::optional<JSONValue>& read, const RelaydenSettings& settings) {
    if (!read) return true;
    const JSONObject* providers = read->objectValue();
    if (!providers) return false;
    const JSONValue* entries = providers->find("providers");
    return stringMemberEquals(*providers, "lastUsedProvider", cliProviderID) &&
           cliProviderSettingsMatch(entries ? entries->get(cliProviderID) : nullptr, settings);
}

// The key Cline reads is the placeholder, not the placeholder somewhere in the text.
bool secretsMatch(const std::optional<JSONValue>& secrets) {
    const std::string* key = secrets ? secrets->getString(secretsKey) : nullptr;
    return key && *key == ProvisionerText::placeholderClientKey;
}

bool filesMatch(const ClineFiles& files, const RelaydenSettings& settings) {
    if (!files.state || !files.state->isObject() || files.state->objectValue()->empty()) return false;
    const JSONObject& state = *files.state->objectValue();
    for (const auto& member : ownStateMembers(settings)) {
        const std::string* text = member.value.stringValue();
        if (text ? !stringMemberEquals(state, member.key, *text) : !looselyHolds(state.find(member.key), member.value))
            return false;
    }
    return secretsMatch(files.secrets) && providersMatch(files.providers, settings);
}

// The address of an OpenAI-compatible provider of the user's own in Cline's one slot for
// it, which an install replaces; nullopt when the slot is empty or ours.
std::optional<std::string> usersOwnProvider(const ClineFiles& files) {
    if (files.state)
        if (auto slot = usersOwnSlot(files.state->get("openAiBaseUrl"),
                                     files.secrets ? files.secrets->get(secretsKey) : nullptr,
                                     files.state->get("actModeOpenAiModelId")))
            return slot;
    const JSONValue* entries = files.providers ? files.providers->get("providers") : nullptr;
    const JSONValue* ours = entries ? entries->get(cliProviderID) : nullptr;
    const JSONValue* current = ours ? ours->get("settings") : nullptr;
    if (!current) return std::nullopt;
    return usersOwnSlot(current->get("baseUrl"), current->get("apiKey"), current->get("model"));
}

}  // namespace

bool clineConfigMatches(const ProvisioningContext& provisioner, const RelaydenSettings& settings) {
    return filesMatch(readClineFiles(provisioner), settings);
}

AgentIntegrationStatus clineStatus(const ProvisioningContext& provisioner, const RelaydenSettings& settings) {
    const ClineFiles files = readClineFiles(provisioner);
    AgentIntegrationStatus status =
        ProvisioningContext::fileStatus(AgentIntegrationID::cline, clineStatePath(provisioner), settings,
                                        filesMatch(files, settings), "Provider profile installed");
    // Said before the install takes it, so that nobody loses their own provider unawares.
    if (!status.installed)
        if (auto slot = usersOwnProvider(files))
            status.detail = "Replaces your OpenAI-compatible provider at " + shownAddress(*slot) +
                            " (Cline has one; a backup is kept)";
    return status;
}

void installCline(const ProvisioningContext& provisioner, const RelaydenSettings& settings) {
    const ConfigFileAccess& files = provisioner.files();
    // Every file read and every edit made before any is written, so that no failure
    // leaves Cline pointed at us with the user's own key.
    const fs::path stateFile = clineStatePath(provisioner);
    JSONCDocument state = openJSONCFile(stateFile, JSONObject{}, EmptyJSONFile::refused, kClineReader);
    state.requireObject();
    state.setOurs({}, clineStateMembers(*state.value().objectValue(), settings));

    JSONCDocument secrets = openJSONCFile(clineSecretsPath(provisioner), JSONObject{}, EmptyJSONFile::refused, kClineReader);
    secrets.requireObject();
    secrets.setOurs({}, JSONObject{{secretsKey, ProvisionerText::placeholderClientKey}});

    const fs::path providersFile = clineProvidersPath(provisioner);
    std::optional<JSONCDocument> providers;
    if (ConfigFileAccess::exists(providersFile)) {
        providers.emplace(openJSONCFile(providersFile, JSONObject{}, EmptyJSONFile::refused, kClineReader));
        providers->requireObject();
        // Other providers' entries, and what the user added to ours, stay as they are written.
        if (auto ours = clineProvidersMembers(*providers->value().objectValue(), settings,
                                              isoTime(files.nowMilliseconds())))
            providers->setOurs({}, *ours);
    }

    std::vector<PlannedWrite> writes;
    // The secrets first: a data folder made for them is private.
    addWriteIfChanged(writes, secrets, FileSecrecy::credentials, kClineReader);
    addWriteIfChanged(writes, state, FileSecrecy::ordinary, kClineReader);
    // Other providers' keys live here too.
    if (providers) addWriteIfChanged(writes, *providers, FileSecrecy::credentials, kClineReader);
    files.writeAll(writes);
}

}  // namespace relayden
