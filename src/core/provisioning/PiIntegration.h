#pragma once
// pi: a "relayden" provider in models.json of pi's agent folder ($PI_CODING_AGENT_DIR,
// else ~/.pi/agent) whose models are a list of objects carrying their own id, API kind,
// limits, costs and compatibility switches.

#include <filesystem>

#include "model/AgentRecords.h"
#include "model/RelaydenSettings.h"
#include "support/JSONValue.h"

namespace relayden {

class AgentProvisioner;

std::filesystem::path piConfigPath(const AgentProvisioner& provisioner);
AgentIntegrationStatus piStatus(const AgentProvisioner& provisioner, const RelaydenSettings& settings);
void installPi(const AgentProvisioner& provisioner, const RelaydenSettings& settings);
bool piConfigMatches(const AgentProvisioner& provisioner, const RelaydenSettings& settings);
// One model object per catalogue model, in catalogue order.
JSONArray piModelDefinitions();

}  // namespace relayden
