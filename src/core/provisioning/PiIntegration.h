#pragma once
// pi: a "relayden" provider in models.json of pi's agent folder ($PI_CODING_AGENT_DIR,
// else ~/.pi/agent) whose models are a list of objects carrying their own id, API kind,
// limits, costs and compatibility switches.

#include <filesystem>

#include "model/AgentRecords.h"
#include "model/RelaydenSettings.h"
#include "support/JSONValue.h"

namespace relayden {

class ProvisioningContext;

std::filesystem::path piConfigPath(const ProvisioningContext& provisioner);
AgentIntegrationStatus piStatus(const ProvisioningContext& provisioner, const RelaydenSettings& settings);
void installPi(const ProvisioningContext& provisioner, const RelaydenSettings& settings);
bool piConfigMatches(const ProvisioningContext& provisioner, const RelaydenSettings& settings);
// One model object per catalogue model, in catalogue order.
JSONArray piModelDefinitions();

}  // namespace relayden
