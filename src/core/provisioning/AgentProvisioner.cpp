/*
 * Dispatches each agent integration's status check and install through a pair of free functions,
 * and turns failures into statuses or request errors. forCurrentUser builds the provisioner from
 * the process environment and home folder. status converts three kinds of failure into a
 * not-installed status. install runs the integration under ConfigFileAccess's retry. installAll
 * installs the visible agents that need it, then reads every status again.
 */
#include "provisioning/AgentProvisioner.h"

#include <stdexcept>
#include <string>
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
    // Without a home folder no integration path can be formed, so construction fails here instead
    // of in each status or install.
    if (home.empty()) throw RelaydenError::invalidConfiguration("Could not find the home folder of the current user.");
    return AgentProvisioner(std::move(home), environment);
}

const std::vector<AgentIntegrationID>& AgentProvisioner::visibleIntegrationIDs() {
    // continueDev, aider and roo have dispatch entries but are absent here, so statuses and
    // installAll never reach them; status and install still accept them by id.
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

Integration integrationOf(AgentIntegrationID id) {
    switch (id) {
        case AgentIntegrationID::opencode: return {opencodeStatus, installOpenCode};
        case AgentIntegrationID::kilo: return {kiloStatus, installKilo};
        case AgentIntegrationID::pi: return {piStatus, installPi};
        case AgentIntegrationID::continueDev: return {continueStatus, installContinue};
        case AgentIntegrationID::aider: return {aiderStatus, installAider};
        case AgentIntegrationID::codex: return {codexStatus, installCodex};
        case AgentIntegrationID::vscode: return {vscodeStatus, installVSCode};
        case AgentIntegrationID::cline: return {clineStatus, installCline};
        case AgentIntegrationID::roo: return {rooStatus, installRoo};
    }
    // Reached only for a value outside the listed enumerators, such as an integer cast to
    // AgentIntegrationID.
    throw std::invalid_argument("no agent integration " + std::to_string(static_cast<int>(id)));
}

}  // namespace

AgentIntegrationStatus AgentProvisioner::status(AgentIntegrationID id, const RelaydenSettings& settings) const {
    try {
        return integrationOf(id).status(*this, settings);
    } catch (const AgentFolderUnknown& unknown) {
        // The folder case carries no file and is marked not installable, as the header states, so
        // installAll skips it. The two file cases below stay installable, so installAll still
        // tries them and the install reports the error.
        return AgentIntegrationStatus{id, false, std::nullopt, unknown.what(), false};
    } catch (const ConfigRefusedByAgent& refused) {
        return AgentIntegrationStatus{id, false, refused.file().string(), refused.what(), true};
    } catch (const ConfigUnreadable& unreadable) {
        // Named as the install would name it, so that both say the same.
        std::string detail = ProvisionerText::couldNotCheck;
        // A reason of "Permission denied" gives the check text followed by ": Permission denied";
        // an empty reason leaves the bare text.
        if (!unreadable.reason().empty()) detail += ": " + unreadable.reason();
        return AgentIntegrationStatus{id, false, unreadable.file().string(), detail, true};
    }
}

void AgentProvisioner::install(AgentIntegrationID id, const RelaydenSettings& settings) const {
    // Looked up outside the try, so an unknown id surfaces as std::invalid_argument rather than a
    // bad request.
    const Integration integration = integrationOf(id);
    try {
        // Only AgentFolderUnknown is converted; any other exception from the integration or the
        // retry wrapper propagates unchanged.
        ConfigFileAccess::installRetryingChanges([&] { integration.install(*this, settings); });
    } catch (const AgentFolderUnknown& unknown) {
        throw RelaydenError::badRequest(unknown.what());
    }
}

std::vector<AgentIntegrationStatus> AgentProvisioner::statuses(const RelaydenSettings& settings) const {
    std::vector<AgentIntegrationStatus> result;
    for (AgentIntegrationID id : visibleIntegrationIDs()) result.push_back(status(id, settings));
    return result;
}

std::vector<AgentIntegrationStatus> AgentProvisioner::installAll(const RelaydenSettings& settings) const {
    // The first install that throws stops the loop, and files written by earlier installs stay
    // written. Statuses are then recomputed, so the result reflects what the installs changed.
    for (const auto& s : statuses(settings))
        if (s.canInstall && !s.installed) install(s.id, settings);
    return statuses(settings);
}

}  // namespace relayden
