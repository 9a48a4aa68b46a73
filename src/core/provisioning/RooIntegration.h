#pragma once
// Roo Code: an import file with two provider profiles that point at the local
// server (<config home>/relayden/roo-code-settings.json), and the editor setting
// "roo-cline.autoImportSettingsPath" in a VS Code family settings.json naming it.

#include <filesystem>
#include <optional>
#include <string_view>

#include "model/AgentRecords.h"
#include "model/ComposerModels.h"
#include "model/RelaydenSettings.h"
#include "support/JSONValue.h"

namespace relayden {

class ProvisioningContext;

inline constexpr const char* rooAutoImportSetting = "roo-cline.autoImportSettingsPath";

std::filesystem::path rooImportPath(const ProvisioningContext& provisioner);
AgentIntegrationStatus rooStatus(const ProvisioningContext& provisioner, const RelaydenSettings& settings);
// Reads and edits both files first, then writes them together.
void installRoo(const ProvisioningContext& provisioner, const RelaydenSettings& settings);

JSONObject rooModelInfo(const ComposerModel& model);
JSONObject rooProfile(const ComposerModel& model, std::string_view id, const RelaydenSettings& settings);
JSONObject rooImportSettings(const RelaydenSettings& settings);
// The import file is the document whole (texts and numbers read as Roo Code reads them).
bool rooImportSettingsMatches(const ProvisioningContext& provisioner, const RelaydenSettings& settings);
// The first editor settings.json (in variant order) whose setting already names the import path.
std::optional<std::filesystem::path> rooConfiguredSettingsURL(const ProvisioningContext& provisioner);

}  // namespace relayden
