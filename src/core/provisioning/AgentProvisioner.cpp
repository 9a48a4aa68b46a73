#include "provisioning/AgentProvisioner.h"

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

AgentIntegrationStatus notAvailableStatus(AgentIntegrationID id) {
    return AgentIntegrationStatus{id, false, std::nullopt, ProvisionerText::notAvailableYet, false};
}

[[noreturn]] void throwNotAvailable(AgentIntegrationID id) {
    throw RelaydenError::badRequest(std::string(AgentIntegration::displayName(id)) + " setup is not available yet.");
}

}  // namespace

AgentIntegrationStatus AgentProvisioner::status(AgentIntegrationID id, const RelaydenSettings& settings) const {
    try {
        return integrationStatus(id, settings);
    } catch (const RelaydenError& folderUnknown) {
        return AgentIntegrationStatus{id, false, std::nullopt, folderUnknown.what(), false};
    }
}

AgentIntegrationStatus AgentProvisioner::integrationStatus(AgentIntegrationID id,
                                                           const RelaydenSettings& settings) const {
    switch (id) {
        case AgentIntegrationID::opencode: return opencodeStatus(*this, settings);
        case AgentIntegrationID::kilo: return kiloStatus(*this, settings);
        case AgentIntegrationID::pi: return piStatus(*this, settings);
        case AgentIntegrationID::continueDev: return continueStatus(*this, settings);
        case AgentIntegrationID::aider: return aiderStatus(*this, settings);
        case AgentIntegrationID::codex: return codexStatus(*this, settings);
        case AgentIntegrationID::vscode: return vscodeStatus(*this, settings);
        case AgentIntegrationID::cline: return clineStatus(*this, settings);
        case AgentIntegrationID::roo: return rooStatus(*this, settings);
    }
    return notAvailableStatus(id);
}

void AgentProvisioner::install(AgentIntegrationID id, const RelaydenSettings& settings) const {
    ConfigFileAccess::installRetryingChanges([&] {
        switch (id) {
            case AgentIntegrationID::opencode: return installOpenCode(*this, settings);
            case AgentIntegrationID::kilo: return installKilo(*this, settings);
            case AgentIntegrationID::pi: return installPi(*this, settings);
            case AgentIntegrationID::continueDev: return installContinue(*this, settings);
            case AgentIntegrationID::aider: return installAider(*this, settings);
            case AgentIntegrationID::codex: return installCodex(*this, settings);
            case AgentIntegrationID::vscode: return installVSCode(*this, settings);
            case AgentIntegrationID::cline: return installCline(*this, settings);
            case AgentIntegrationID::roo: return installRoo(*this, settings);
        }
        throwNotAvailable(id);
    });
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
