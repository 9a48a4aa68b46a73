#pragma once
// OpenCode: a "relayden" provider with every catalogue model in the file of
// <config home>/opencode that wins (opencode.jsonc over opencode.json over
// config.json; opencode.json when there is none), allowed by the provider lists.
// Its model definition and provider matcher serve Kilo Code and pi too.

#include <filesystem>

#include "model/AgentRecords.h"
#include "model/ComposerModels.h"
#include "model/RelaydenSettings.h"
#include "support/JSONValue.h"

namespace relayden {

class AgentProvisioner;

struct ProviderConfigLayers;
ProviderConfigLayers opencodeConfigLayers(const AgentProvisioner& provisioner);
std::filesystem::path opencodeConfigPath(const AgentProvisioner& provisioner);
AgentIntegrationStatus opencodeStatus(const AgentProvisioner& provisioner, const RelaydenSettings& settings);
void installOpenCode(const AgentProvisioner& provisioner, const RelaydenSettings& settings);
bool opencodeConfigMatches(const AgentProvisioner& provisioner, const RelaydenSettings& settings);

// Model id -> definition, for every catalogue model.
JSONObject opencodeModelDefinitions();
// {"name", "cost": {"input", "output"}, "limit": {"context", "output"}}
JSONObject agentModelDefinition(const ComposerModel& model);
// Points at the local base URL with the placeholder key and defines every catalogue model as current.
bool localProviderMatches(const JSONObject& entry, const RelaydenSettings& settings);
bool modelDefinitionMatches(const JSONValue* value, const ComposerModel& model);

}  // namespace relayden
