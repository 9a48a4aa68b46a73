/*
 * Sets up Roo Code through its auto-import. Relayden writes its own settings file of two
 * OpenAI-style profiles and points an editor setting at it. The status counts as installed only
 * when some editor settings file names that path and the file holds the built settings. installRoo
 * edits the editor file that already names the import, else the chosen editor profile's file. Both
 * files then go out together in one writeAll.
 */
#include "provisioning/RooIntegration.h"

#include "provisioning/JSONCFiles.h"
#include "provisioning/ProviderEntry.h"
#include "provisioning/ProvisioningContext.h"
#include "provisioning/VSCodeIntegration.h"
#include "support/JSONWriter.h"
#include "support/LooseJSON.h"
#include "support/Text.h"

namespace relayden {

namespace fs = std::filesystem;
using namespace LooseJSON;

namespace {

constexpr const char* mainProfileID = "relayden-composer";
constexpr const char* fastProfileID = "relayden-composer-fast";

std::string fastProfileName() { return std::string(RelaydenBrand::displayName) + " Fast"; }

struct ModeProfile {
    const char* mode;
    const char* profileID;
};
// Each mode names a profile by id; only "ask" uses the fast profile.
constexpr ModeProfile modeProfiles[] = {{"architect", mainProfileID},
                                        {"code", mainProfileID},
                                        {"ask", fastProfileID},
                                        {"debug", mainProfileID},
                                        {"orchestrator", mainProfileID}};

}  // namespace

fs::path rooImportPath(const ProvisioningContext& provisioner) {
    return provisioner.configHomeDirectory() / "relayden" / "roo-code-settings.json";
}

JSONObject rooModelInfo(const ComposerModel& model) {
    JSONObject info;
    info.set("maxTokens", model.outputLimit);
    info.set("contextWindow", model.contextWindow);
    info.set("supportsImages", true);
    info.set("supportsPromptCache", false);
    info.set("supportsTools", true);
    info.set("supportsStreaming", true);
    info.set("supportsTemperature", false);
    info.set("inputPrice", model.inputCost);
    info.set("outputPrice", model.outputCost);
    return info;
}

// Points Roo's "openai" provider at the local base URL with the placeholder key. The model's
// output limit appears both as modelMaxTokens and inside openAiCustomModelInfo.
JSONObject rooProfile(const ComposerModel& model, std::string_view id, const RelaydenSettings& settings) {
    JSONObject profile;
    profile.set("id", id);
    profile.set("apiProvider", "openai");
    profile.set("openAiBaseUrl", settings.baseURL());
    profile.set("openAiApiKey", ProvisionerText::placeholderClientKey);
    profile.set("openAiModelId", model.id);
    profile.set("openAiStreamingEnabled", true);
    profile.set("includeMaxTokens", true);
    profile.set("modelMaxTokens", model.outputLimit);
    profile.set("consecutiveMistakeLimit", 3);
    profile.set("todoListEnabled", true);
    profile.set("openAiCustomModelInfo", rooModelInfo(model));
    return profile;
}

JSONObject rooImportSettings(const RelaydenSettings& settings) {
    // The first catalogue model backs the main profile and the second backs the fast one, so the
    // catalogue must hold at least two models.
    const auto& models = ComposerModels::all();
    JSONObject modes;
    for (const auto& m : modeProfiles) modes.set(m.mode, m.profileID);
    JSONObject profiles;
    profiles.set("currentApiConfigName", RelaydenBrand::displayName);
    profiles.set("apiConfigs", JSONObject{{RelaydenBrand::displayName, rooProfile(models[0], mainProfileID, settings)},
                                          {fastProfileName(), rooProfile(models[1], fastProfileID, settings)}});
    profiles.set("modeApiConfigs", std::move(modes));
    // The starting mode is "code", and currentApiConfigName selects the main profile by its
    // display name.
    return JSONObject{{"providerProfiles", std::move(profiles)}, {"globalSettings", JSONObject{{"mode", "code"}}}};
}

bool rooImportSettingsMatches(const ProvisioningContext& provisioner, const RelaydenSettings& settings) {
    // Relayden's own file; profiles and keys the user added to it are theirs.
    auto document = readJSONCFile(rooImportPath(provisioner));
    // A missing import file reads as no document, and so as no match.
    return document && looselyHolds(&*document, JSONValue(rooImportSettings(settings)));
}

namespace {

bool namesImport(const JSONValue& settings, const ProvisioningContext& provisioner) {
    // The setting's trimmed text must equal the import path's string exactly; another spelling of
    // the same path does not count.
    return trimmedText(settings.get(rooAutoImportSetting)) == rooImportPath(provisioner).string();
}

}  // namespace

std::optional<fs::path> rooConfiguredSettingsURL(const ProvisioningContext& provisioner) {
    // The first file, in vscodeSettingsURLs order, that names the import wins.
    for (const auto& file : vscodeSettingsURLs(provisioner)) {
        // An editor's settings file we cannot read does not name us; the walk goes on.
        try {
            auto object = readJSONCFile(file);
            if (object && namesImport(*object, provisioner)) return file;
        } catch (const ConfigUnreadable&) {
        }
    }
    return std::nullopt;
}

AgentIntegrationStatus rooStatus(const ProvisioningContext& provisioner, const RelaydenSettings& settings) {
    const fs::path importFile = rooImportPath(provisioner);
    auto configured = rooConfiguredSettingsURL(provisioner);
    bool matches = rooImportSettingsMatches(provisioner, settings);
    // Both conditions are needed: a matching file that no setting points at, or a setting that
    // names a stale file, is not installed.
    if (configured && matches)
        return AgentIntegrationStatus{AgentIntegrationID::roo, true, importFile.string(),
                                      "Auto-import profile installed", true};
    // Otherwise the status points at the file the install would edit: the one naming the import,
    // else the chosen editor profile's settings.
    fs::path settingsFile =
        configured ? *configured : selectedVSCodeProfile(provisioner).settingsURL(provisioner.configHomeDirectory());
    // The file the install would edit: one it cannot read is said, not taken for one without the setting.
    if (!configured) readJSONCFile(settingsFile, EmptyJSONFile::likeNoFile);
    AgentIntegrationStatus status{AgentIntegrationID::roo, false, settingsFile.string(), "", true};
    const auto importText = ConfigFileAccess::readTextForStatus(importFile);
    // The detail is chosen in this order: no import file at all; an import file that differs,
    // judged from its text plus every editor settings file; otherwise the file matches and only
    // the setting is missing.
    if (!importText) {
        status.detail = "Roo Code auto-import profile not found";
    } else if (!matches) {
        std::vector<std::string> settingsTexts;
        for (const auto& file : vscodeSettingsURLs(provisioner))
            settingsTexts.push_back(ConfigFileAccess::readTextOrEmpty(file));
        status.detail = ProvisioningContext::providerStatusDetail(*importText + "\n" + text::join(settingsTexts, "\n"),
                                                                  settings);
    } else {
        status.detail = "Roo Code auto-import setting not configured";
    }
    return status;
}

void installRoo(const ProvisioningContext& provisioner, const RelaydenSettings& settings) {
    // The editor's settings are read and edited before anything is written.
    const fs::path importFile = rooImportPath(provisioner);
    // The editor settings file that names the import file already, else the chosen
    // editor's; each read once.
    const fs::path chosen = selectedVSCodeProfile(provisioner).settingsURL(provisioner.configHomeDirectory());
    std::optional<JSONCDocument> configured, chosenDocument;
    // The walk stops at the first file naming the import. A chosen file met before that is kept so
    // it is not read again; one met after it is never read.
    for (const auto& file : vscodeSettingsURLs(provisioner)) {
        auto document = readableJSONCDocument(file, EmptyJSONFile::likeNoFile);
        if (document && namesImport(document->value(), provisioner)) {
            configured = std::move(document);
            break;
        }
        if (file == chosen) chosenDocument = std::move(document);
    }
    // When the chosen file was not among those walked, or gave no document, it is opened fresh
    // with {} as the new-file content.
    JSONCDocument editorSettings = configured ? std::move(*configured)
                                   : chosenDocument ? std::move(*chosenDocument)
                                                    : openJSONCFile(chosen, JSONObject{}, EmptyJSONFile::likeNoFile);
    editorSettings.requireObject();
    // Only the auto-import member at the root is set; every other editor setting stays.
    editorSettings.setOurs({}, JSONObject{{rooAutoImportSetting, importFile.string()}});
    // The import file is Relayden's own: our members set over the text it has when that
    // reads, so that comments and what the user added stay; written whole whatever it holds
    // when it does not.
    std::vector<PlannedWrite> writes;
    auto importDocument = readableJSONCDocument(importFile);
    if (importDocument && importDocument->value().isObject()) {
        importDocument->setOurs({}, rooImportSettings(settings));
        addWriteIfChanged(writes, *importDocument);
    } else {
        auto importText = JSONWriter::write(JSONValue(rooImportSettings(settings)), JSONStyle::prettySorted());
        // When the writer returns nothing, the import file gets "{}".
        writes.push_back({importFile, importText.value_or("{}")});
    }
    // The editor file is added last, and both files go to one writeAll after every read and edit
    // above.
    addWriteIfChanged(writes, editorSettings);
    provisioner.files().writeAll(writes);
}

}  // namespace relayden
