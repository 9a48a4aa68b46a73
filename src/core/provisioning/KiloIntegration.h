#pragma once
// Kilo Code: a "relayden" provider shaped like OpenCode's entry without "npm" and
// "name", in the file of <config home>/kilo that wins (config.json, kilo.json,
// kilo.jsonc, opencode.json, opencode.jsonc in load order; kilo.jsonc when none of
// the last three is there); a new file names Kilo's schema.

#include <filesystem>

#include "model/AgentRecords.h"
#include "model/RelaydenSettings.h"

namespace relayden {

class ProvisioningContext;

// Where Kilo Code publishes the schema of its configuration file.
inline constexpr const char* kiloConfigSchemaURL = "https://app.kilo.ai/config.json";

struct ProviderConfigLayers;
ProviderConfigLayers kiloConfigLayers(const ProvisioningContext& provisioner);
std::filesystem::path kiloConfigPath(const ProvisioningContext& provisioner);
AgentIntegrationStatus kiloStatus(const ProvisioningContext& provisioner, const RelaydenSettings& settings);
void installKilo(const ProvisioningContext& provisioner, const RelaydenSettings& settings);
bool kiloConfigMatches(const ProvisioningContext& provisioner, const RelaydenSettings& settings);

}  // namespace relayden
