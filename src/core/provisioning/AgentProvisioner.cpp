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
#include "support/Text.h"
#include "support/XDGFolders.h"

// The hosted service that offers the local server's API; a build can name another.
#ifndef RELAYDEN_HOSTED_API_HOST
#define RELAYDEN_HOSTED_API_HOST "api.relayden.dev"
#endif

namespace relayden {

namespace fs = std::filesystem;

AgentProvisioner::AgentProvisioner(fs::path homeDirectory, Environment environment, ConfigFileAccess files)
    : homeDirectory_(std::move(homeDirectory)), environment_(std::move(environment)), files_(std::move(files)) {}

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

fs::path AgentProvisioner::configHomeDirectory() const {
    return XDGFolders::configHome(environment_, homeDirectory_);
}

std::optional<fs::path> AgentProvisioner::folderFromEnvironment(std::string_view variable, AgentFolderVariable how) const {
    auto set = environment_.get(variable);
    std::string value(set ? (how.trimmed ? text::trim(*set) : *set) : std::string_view());
    if (value.empty()) return std::nullopt;
    if (how.homeExpanded && value == "~") return homeDirectory_;
    if (how.homeExpanded && text::startsWith(value, "~/")) return homeDirectory_ / value.substr(2);
    if (fs::path(value).is_absolute()) return fs::path(value);
    throw RelaydenError::badRequest(std::string(variable) + " is a relative path (" + value +
                                    "): set an absolute one, so that Relayden writes where the agent reads.");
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

bool AgentProvisioner::containsHostedRelaydenURL(std::string_view text) {
    return text::contains(text, RELAYDEN_HOSTED_API_HOST) || text::contains(text, "/opencode/v1") ||
           text::contains(text, "/opencodev2/v1");
}

std::string AgentProvisioner::providerStatusDetail(std::string_view text, const RelaydenSettings& settings) {
    if (text::contains(text, settings.baseURL())) return ProvisionerText::needsUpdate;
    if (containsHostedRelaydenURL(text)) return ProvisionerText::hostedAPI;
    if (text::contains(text, "http://127.0.0.1:") || text::contains(text, "http://localhost:") ||
        text::contains(text, "relayden") || text::contains(text, "Relayden"))
        return ProvisionerText::differentLocalURL;
    return ProvisionerText::readyToInstall;
}

AgentIntegrationStatus AgentProvisioner::fileStatus(AgentIntegrationID id, const fs::path& file,
                                                    const RelaydenSettings& settings, bool matches,
                                                    std::string_view installedText,
                                                    std::optional<std::string_view> notFoundText) {
    AgentIntegrationStatus status{id, false, file.string(), "", true};
    if (notFoundText && !ConfigFileAccess::exists(file)) {
        status.detail = std::string(*notFoundText);
    } else if (matches) {
        status.installed = true;
        status.detail = std::string(installedText);
    } else {
        status.detail = providerStatusDetail(ConfigFileAccess::readTextOrEmpty(file), settings);
    }
    return status;
}

}  // namespace relayden
