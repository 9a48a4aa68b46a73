#pragma once
// OpenCode: a "relayden" provider with every catalogue model in the file of
// <config home>/opencode that wins (opencode.jsonc over opencode.json over
// config.json; opencode.json when there is none), allowed by the provider lists.

#include <filesystem>

#include "model/AgentRecords.h"
#include "model/RelaydenSettings.h"

namespace relayden {

class ProvisioningContext;

struct ProviderConfigLayers;
ProviderConfigLayers opencodeConfigLayers(const ProvisioningContext& provisioner);
std::filesystem::path opencodeConfigPath(const ProvisioningContext& provisioner);
AgentIntegrationStatus opencodeStatus(const ProvisioningContext& provisioner, const RelaydenSettings& settings);
void installOpenCode(const ProvisioningContext& provisioner, const RelaydenSettings& settings);
bool opencodeConfigMatches(const ProvisioningContext& provisioner, const RelaydenSettings& settings);

}  // namespace relayden
