#pragma once
// Points coding agents at the local server: per agent, a status (is a provider
// entry for the current settings in place?) and an install that writes one, each
// handed to the agent's integration.
//
// Adding an integration: a file pair <Agent>Integration.h/.cpp in this folder (see
// ProvisioningContext.h), and one line in the dispatch switch of
// AgentProvisioner.cpp. Integrations read and write only through files() and build
// their statuses with fileStatus() and providerStatusDetail().

#include <filesystem>
#include <vector>

#include "model/AgentRecords.h"
#include "model/RelaydenSettings.h"
#include "provisioning/ProvisioningContext.h"

namespace relayden {

class AgentProvisioner : public ProvisioningContext {
public:
    using ProvisioningContext::ProvisioningContext;

    // The current user's home folder ($HOME when absolute, else the password database)
    // and the process environment.
    static AgentProvisioner forCurrentUser();

    // The agents the window shows, in its order.
    static const std::vector<AgentIntegrationID>& visibleIntegrationIDs();

    // Never throw: a file that cannot be read, or does not load, is "Could not check the
    // config file" (with what the system said, as the install says it); an agent whose
    // folder cannot be known says why and cannot be installed.
    std::vector<AgentIntegrationStatus> statuses(const RelaydenSettings& settings) const;
    AgentIntegrationStatus status(AgentIntegrationID id, const RelaydenSettings& settings) const;
    // Throws RelaydenError::badRequest (a file it cannot take, and why) or std::system_error.
    void install(AgentIntegrationID id, const RelaydenSettings& settings) const;
    // Installs every visible agent that can be installed and is not; stops at the first error.
    std::vector<AgentIntegrationStatus> installAll(const RelaydenSettings& settings) const;
};

}  // namespace relayden
