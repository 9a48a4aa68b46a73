#include "provisioning/VSCodeIntegration.h"

#include <algorithm>
#include <iterator>

#include "http/HostHeader.h"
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

bool isOurVSCodeEntry(const JSONValue& element) {
    if (!element.isObject() || !trimmedStringEquals(element.get("name"), RelaydenBrand::displayName)) return false;
    const std::string* url = element.getString("baseUrl");
    if (!url) return false;
    std::string_view rest = text::trim(*url);
    for (std::string_view scheme : {"http://", "https://"})
        if (rest.size() >= scheme.size() && text::equalsIgnoringASCIICase(rest.substr(0, scheme.size()), scheme)) {
            rest.remove_prefix(scheme.size());
            return HostHeader::namesLoopback(rest.substr(0, rest.find_first_of("/?#")));
        }
    return false;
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
    const JSONArray entries = *models.value().arrayValue();
    if (std::none_of(entries.begin(), entries.end(), [&](const JSONValue& e) { return vscodeEntryMatches(e, settings); })) {
        std::vector<std::size_t> ours;
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (isOurVSCodeEntry(entries[i])) ours.push_back(i);
        if (ours.empty()) {
            models.append({}, vscodeEntry(settings));
        } else {
            // The first of ours takes our values where they differ and keeps what the user added
            // to it; the models the user added to any of ours stay in it.
            JSONValue entry = entries[ours.front()];
            const JSONObject built = vscodeEntry(settings);
            for (const char* key : {"name", "provider", "baseUrl"})
                if (!trimmedStringEquals(entry.get(key), *built.find(key)->stringValue()))
                    entry.objectValue()->set(key, *built.find(key));
            JSONArray ids;
            if (const JSONArray* listed = entry.getArray("models"))
                std::copy_if(listed->begin(), listed->end(), std::back_inserter(ids), [](const JSONValue& id) { return id.isString(); });
            auto add = [&](const JSONValue& id) {
                if (id.isString() && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
            };
            for (std::size_t at : ours)
                if (const JSONArray* listed = entries[at].getArray("models"))
                    for (const auto& id : *listed) add(id);
            for (const auto& id : *built.find("models")->arrayValue()) add(id);
            entry.objectValue()->set("models", std::move(ids));
            for (std::size_t i = ours.size(); i-- > 1;) models.remove({JSONCDocument::Step::element(ours[i])});
            models.set({JSONCDocument::Step::element(ours.front())}, entry);
        }
    }
    std::vector<PlannedWrite> writes;
    addWriteIfChanged(writes, models);
    provisioner.files().writeAll(writes);
}

}  // namespace relayden
