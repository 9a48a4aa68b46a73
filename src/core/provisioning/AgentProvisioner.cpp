#include "provisioning/AgentProvisioner.h"

#include <optional>
#include <vector>

#include "model/RelaydenError.h"
#include "provisioning/AiderIntegration.h"
#include "provisioning/ClineIntegration.h"
#include "provisioning/CodexIntegration.h"
#include "provisioning/ContinueIntegration.h"
#include "provisioning/KiloIntegration.h"
#include "provisioning/OpenCodeIntegration.h"
#include "provisioning/PiIntegration.h"
#include "provisioning/RooIntegration.h"
#include "provisioning/VSCodeIntegration.h"
#include "support/XDGFolders.h"

namespace relayden {

namespace fs = std::filesystem;

AgentProvisioner AgentProvisioner::forCurrentUser() {
    const Environment& environment = Environment::process();
    fs::path home = XDGFolders::homeDirectory(environment);
    if (home.empty()) throw RelaydenError::invalidConfiguration("Could not find the home folder of the current user.");
    return AgentProvisioner(std::move(home), environment);
}

const std::vector<AgentIntegrationID>& AgentProvisioner::visibleIntegrationIDs() {
    static const std::vector<AgentIntegrationID> ids = {AgentIntegrationID::opencode, AgentIntegrationID::codex,
                                                        AgentIntegrationID::vscode,   AgentIntegrationID::cline,
                                                        AgentIntegrationID::kilo,     AgentIntegrationID::pi};
    return ids;
}

namespace {

struct Integration {
    AgentIntegrationStatus (*status)(const ProvisioningContext&, const RelaydenSettings&);
    void (*install)(const ProvisioningContext&, const RelaydenSettings&);
};

std::optional<Integration> integrationOf(AgentIntegrationID id) {
    switch (id) {
        case AgentIntegrationID::opencode: return Integration{opencodeStatus, installOpenCode};
        case AgentIntegrationID::kilo: return Integration{kiloStatus, installKilo};
        case AgentIntegrationID::pi: return Integration{piStatus, installPi};
        case AgentIntegrationID::continueDev: return Integration{continueStatus, installContinue};
        case AgentIntegrationID::aider: return Integration{aiderStatus, installAider};
        case AgentIntegrationID::codex: return Integration{codexStatus, installCodex};
        case AgentIntegrationID::vscode: return Integration{vscodeStatus, installVSCode};
        case AgentIntegrationID::cline: return Integration{clineStatus, installCline};
        case AgentIntegrationID::roo: return Integration{rooStatus, installRoo};
    }
    return std::nullopt;
}

}  // namespace

AgentIntegrationStatus AgentProvisioner::status(AgentIntegrationID id, const RelaydenSettings& settings) const {
    const auto integration = integrationOf(id);
    if (!integration) return AgentIntegrationStatus{id, false, std::nullopt, ProvisionerText::notAvailableYet, false};
    try {
        return integration->status(*this, settings);
    } catch (const RelaydenError& folderUnknown) {
        return AgentIntegrationStatus{id, false, std::nullopt, folderUnknown.what(), false};
    }
}

void AgentProvisioner::install(AgentIntegrationID id, const RelaydenSettings& settings) const {
    const auto integration = integrationOf(id);
    if (!integration)
        throw RelaydenError::badRequest(std::string(AgentIntegration::displayName(id)) + " setup is not available yet.");
    ConfigFileAccess::installRetryingChanges([&] { integration->install(*this, settings); });
}

std::vector<AgentIntegrationStatus> AgentProvisioner::statuses(const RelaydenSettings& settings) const {
    std::vector<AgentIntegrationStatus> result;
    for (AgentIntegrationID id : visibleIntegrationIDs()) result.push_back(status(id, settings));
    return result;
}

std::vector<AgentIntegrationStatus> AgentProvisioner::installAll(const RelaydenSettings& settings) const {
    for (const auto& s : statuses(settings))
        if (s.canInstall && !s.installed) install(s.id, settings);
    return statuses(settings);
}

}  // namespace relayden
