#pragma once
// Cline: the OpenAI-compatible provider with the two Composer models for its act
// and plan modes, in globalState.json of Cline's data folder ($CLINE_DATA_DIR, else
// "data" in $CLINE_DIR, else ~/.cline/data), and the placeholder key in the secrets
// file beside it. The status reader is shared with Kilo Code's shape:
// "Provider profile installed" or the shared detail of the file's text.
//
// The Cline CLI imports those two files only into a providers file it does not
// have yet (settings/providers.json in the data folder); once it has one, it uses that
// file's last-used provider. So when that file exists, the install also writes our
// OpenAI-compatible entry there and makes it the last-used one, and the status
// reads it too. Cline keeps one OpenAI-compatible provider: when it is the user's own,
// the status says the install will replace it.

#include <filesystem>
#include <optional>
#include <string_view>

#include "model/AgentRecords.h"
#include "model/ComposerModels.h"
#include "model/RelaydenSettings.h"
#include "support/JSONValue.h"

namespace relayden {

class ProvisioningContext;

std::filesystem::path clineDataFolder(const ProvisioningContext& provisioner);
std::filesystem::path clineStatePath(const ProvisioningContext& provisioner);
std::filesystem::path clineSecretsPath(const ProvisioningContext& provisioner);
std::filesystem::path clineProvidersPath(const ProvisioningContext& provisioner);
AgentIntegrationStatus clineStatus(const ProvisioningContext& provisioner, const RelaydenSettings& settings);
// Reads and edits every file first, then writes them together.
void installCline(const ProvisioningContext& provisioner, const RelaydenSettings& settings);
// Our members of the state, the placeholder key in the secrets, and the CLI's
// providers file (when there is one) using our entry.
bool clineConfigMatches(const ProvisioningContext& provisioner, const RelaydenSettings& settings);

// The catalogue model the id resolves to (the first one when none does), as Cline's model information.
JSONObject clineModelInfo(std::string_view modelID);
// Our members of the state, given the state as it is.
JSONObject clineStateMembers(const JSONObject& state, const RelaydenSettings& settings);
// Our members of the providers file: our entry, made the last-used one; nullopt when it
// already is (so a reinstall writes equal bytes). updatedAt: ISO 8601 time.
std::optional<JSONObject> clineProvidersMembers(const JSONObject& providers, const RelaydenSettings& settings,
                                                std::string_view updatedAt);
}  // namespace relayden
