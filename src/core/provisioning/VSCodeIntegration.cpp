#include "provisioning/VSCodeIntegration.h"

#include <algorithm>

#include "model/ComposerModels.h"
#include "provisioning/JSONCFiles.h"
#include "provisioning/ProvisioningContext.h"
#include "support/Text.h"

namespace relayden {

namespace fs = std::filesystem;

namespace {

constexpr const char* providerKind = "openai-compatible";

bool trimmedStringEquals(const JSONValue* value, std::string_view expected) {
    return value && value->stringValue() && text::trim(*value->stringValue()) == expected;
}

}  // namespace

fs::path VSCodeUserDataProfile::variantFolder(const fs::path& configHome) const {
    return configHome / applicationSupportName;
}
fs::path VSCodeUserDataProfile::userFolder(const fs::path& configHome) const {
    return variantFolder(configHome) / "User";
}
fs::path VSCodeUserDataProfile::settingsURL(const fs::path& configHome) const {
    return userFolder(configHome) / "settings.json";
}
fs::path VSCodeUserDataProfile::languageModelsURL(const fs::path& configHome) const {
    return userFolder(configHome) / "chatLanguageModels.json";
}

const std::vector<VSCodeUserDataProfile>& vscodeProfiles() {
    static const std::vector<VSCodeUserDataProfile> profiles = {
        {"Code"}, {"Code - Insiders"}, {"VSCodium"}, {"Cursor"}, {"Windsurf"}};
    return profiles;
}

VSCodeUserDataProfile chooseVSCodeProfile(const fs::path& configHome,
                                          const std::function<bool(const fs::path&)>& exists) {
    using Place = fs::path (VSCodeUserDataProfile::*)(const fs::path&) const;
    for (Place place : {&VSCodeUserDataProfile::languageModelsURL, &VSCodeUserDataProfile::settingsURL,
                        &VSCodeUserDataProfile::userFolder, &VSCodeUserDataProfile::variantFolder}) {
        for (const auto& profile : vscodeProfiles())
            if (exists((profile.*place)(configHome))) return profile;
    }
    return vscodeProfiles().front();
}

VSCodeUserDataProfile selectedVSCodeProfile(const ProvisioningContext& provisioner) {
    return chooseVSCodeProfile(provisioner.configHomeDirectory(), ConfigFileAccess::exists);
}

std::vector<fs::path> vscodeLanguageModelsURLs(const ProvisioningContext& provisioner) {
    std::vector<fs::path> urls;
    for (const auto& profile : vscodeProfiles())
        urls.push_back(profile.languageModelsURL(provisioner.configHomeDirectory()));
    return urls;
}

std::vector<fs::path> vscodeSettingsURLs(const ProvisioningContext& provisioner) {
    std::vector<fs::path> urls;
    for (const auto& profile : vscodeProfiles()) urls.push_back(profile.settingsURL(provisioner.configHomeDirectory()));
    return urls;
}

JSONObject vscodeEntry(const RelaydenSettings& settings) {
    JSONArray models;
    for (const auto& model : ComposerModels::all()) models.push_back(model.id);
    JSONObject entry;
    entry.set("name", RelaydenBrand::displayName);
    entry.set("provider", providerKind);
    entry.set("baseUrl", settings.baseURL());
    entry.set("models", std::move(models));
    return entry;
}

bool vscodeEntryMatches(const JSONValue& element, const RelaydenSettings& settings) {
    if (!element.isObject()) return false;
    if (!trimmedStringEquals(element.get("name"), RelaydenBrand::displayName) ||
        !trimmedStringEquals(element.get("provider"), providerKind) ||
        !trimmedStringEquals(element.get("baseUrl"), settings.baseURL()))
        return false;
    const JSONArray* models = element.getArray("models");
    if (!models) return false;
    if (!std::all_of(models->begin(), models->end(), [](const JSONValue& m) { return m.isString(); })) return false;
    return std::all_of(ComposerModels::all().begin(), ComposerModels::all().end(), [&](const ComposerModel& model) {
        return std::any_of(models->begin(), models->end(),
                           [&](const JSONValue& m) { return *m.stringValue() == model.id; });
    });
}

JSONArray vscodeEntriesApplied(JSONArray entries, const RelaydenSettings& settings) {
    std::erase_if(entries, [](const JSONValue& element) {
        const std::string* name = element.getString("name");
        return name && *name == RelaydenBrand::displayName;
    });
    entries.push_back(vscodeEntry(settings));
    return entries;
}

bool vscodeConfigMatches(const ProvisioningContext& provisioner, const fs::path& file, const RelaydenSettings& settings) {
    (void)provisioner;
    auto entries = readJSONCFile(file);
    if (!entries || !entries->isArray()) return false;
    return std::any_of(entries->arrayValue()->begin(), entries->arrayValue()->end(),
                       [&](const JSONValue& element) { return vscodeEntryMatches(element, settings); });
}

AgentIntegrationStatus vscodeStatus(const ProvisioningContext& provisioner, const RelaydenSettings& settings) {
    for (const auto& file : vscodeLanguageModelsURLs(provisioner)) {
        try {
            if (vscodeConfigMatches(provisioner, file, settings))
                return AgentIntegrationStatus{AgentIntegrationID::vscode, true, file.string(),
                                              "Model metadata installed", true};
        } catch (const ConfigUnreadable&) {
            // Another editor's file; the one the install writes is said below.
        }
    }
    const fs::path target = selectedVSCodeProfile(provisioner).languageModelsURL(provisioner.configHomeDirectory());
    // False here; read again so that a target it cannot read is said.
    const bool matches = vscodeConfigMatches(provisioner, target, settings);
    return ProvisioningContext::fileStatus(AgentIntegrationID::vscode, target, settings, matches, "",
                                           "VS Code chatLanguageModels.json not found");
}

void installVSCode(const ProvisioningContext& provisioner, const RelaydenSettings& settings) {
    const fs::path target = selectedVSCodeProfile(provisioner).languageModelsURL(provisioner.configHomeDirectory());
    JSONCDocument models = openJSONCFile(target, JSONArray{});
    models.requireArray();
    // Our earlier entries go, and ours comes last, as vscodeEntriesApplied has it.
    models.removeElements({}, [](const JSONValue& element) {
        const std::string* name = element.getString("name");
        return name && *name == RelaydenBrand::displayName;
    });
    models.append({}, vscodeEntry(settings));
    std::vector<PlannedWrite> writes;
    addWriteIfChanged(writes, models);
    provisioner.files().writeAll(writes);
}

}  // namespace relayden
