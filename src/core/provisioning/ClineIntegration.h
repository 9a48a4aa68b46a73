#pragma once
// Cline: the OpenAI-compatible provider with the two Composer models for its act
// and plan modes, in ~/.cline/data/globalState.json, and the placeholder key in
// the secrets file beside it. The status reader is shared with Kilo Code's shape:
// "Provider profile installed" or the shared detail of the file's text.

#include <filesystem>
#include <string_view>

#include "model/AgentRecords.h"
#include "model/ComposerModels.h"
#include "model/RelaydenSettings.h"
#include "support/JSONValue.h"

namespace relayden {

class AgentProvisioner;

std::filesystem::path clineStatePath(const AgentProvisioner& provisioner);
std::filesystem::path clineSecretsPath(const AgentProvisioner& provisioner);
AgentIntegrationStatus clineStatus(const AgentProvisioner& provisioner, const RelaydenSettings& settings);
// The state file first, then the secrets file; a failure of the second leaves the first written.
void installCline(const AgentProvisioner& provisioner, const RelaydenSettings& settings);
bool clineConfigMatches(const AgentProvisioner& provisioner, const RelaydenSettings& settings);

// The catalogue model the id resolves to (the first one when none does), as Cline's model information.
JSONObject clineModelInfo(std::string_view modelID);
bool clineModelInfoMatches(const JSONValue* value, const ComposerModel& model);
// The state object with our members set; the user's other members kept.
JSONObject clineStateApplied(JSONObject state, const RelaydenSettings& settings);
// Plain-text search: false when the file is missing or the needle empty.
bool jsonFileContains(const std::filesystem::path& file, std::string_view needle);

}  // namespace relayden
