#pragma once
// The VS Code family (VS Code, Insiders, VSCodium, Cursor, Windsurf): one entry
// in the user folder's chatLanguageModels.json that points the editor's
// OpenAI-compatible provider at the local server with every catalogue model.
// On Linux each editor keeps its user folder at <config home>/<variant>/User.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "model/AgentRecords.h"
#include "model/RelaydenSettings.h"
#include "support/JSONValue.h"

namespace relayden {

class ProvisioningContext;

struct VSCodeUserDataProfile {
    std::string applicationSupportName;  // the variant's folder in the config home

    std::filesystem::path variantFolder(const std::filesystem::path& configHome) const;
    std::filesystem::path userFolder(const std::filesystem::path& configHome) const;
    std::filesystem::path settingsURL(const std::filesystem::path& configHome) const;
    std::filesystem::path languageModelsURL(const std::filesystem::path& configHome) const;
    bool operator==(const VSCodeUserDataProfile&) const = default;
};

// The variants in search order; the first is the fallback of the choice.
const std::vector<VSCodeUserDataProfile>& vscodeProfiles();
// The first variant with a language-model file, else with a settings file, else a
// user folder, else a variant folder; else "Code".
VSCodeUserDataProfile chooseVSCodeProfile(const std::filesystem::path& configHome,
                                          const std::function<bool(const std::filesystem::path&)>& exists);
VSCodeUserDataProfile selectedVSCodeProfile(const ProvisioningContext& provisioner);
std::vector<std::filesystem::path> vscodeLanguageModelsURLs(const ProvisioningContext& provisioner);
std::vector<std::filesystem::path> vscodeSettingsURLs(const ProvisioningContext& provisioner);

AgentIntegrationStatus vscodeStatus(const ProvisioningContext& provisioner, const RelaydenSettings& settings);
void installVSCode(const ProvisioningContext& provisioner, const RelaydenSettings& settings);
bool vscodeConfigMatches(const ProvisioningContext& provisioner, const std::filesystem::path& file,
                         const RelaydenSettings& settings);

// {"name", "provider", "baseUrl", "models"}: the entry the editor's list gets.
JSONObject vscodeEntry(const RelaydenSettings& settings);
// Our entry for these settings, with any models (ids or objects) and members the user
// added to it.
bool vscodeEntryMatches(const JSONValue& element, const RelaydenSettings& settings);
// The places of our entries in the list: those named as ours that point at a loopback
// address on our port or on none. When there is none such, the entry named as ours on
// another loopback port is ours (an install on the port before): the one that is our entry
// for that port, else the only one there; of several alike, none is, since one may be the
// user's own server. An entry at another machine is the user's.
std::vector<std::size_t> ourVSCodeEntries(const JSONArray& entries, const RelaydenSettings& settings);

}  // namespace relayden
