/*
 * Holds the home folder, environment and file access that the integrations use to find paths and
 * write files. It also turns a file's match result into an AgentIntegrationStatus. fileStatus
 * reads the file's text only when the check says it differs. textStatus then picks the detail: the
 * installed text, could-not-check, the not-found text, or a guess from providerStatusDetail about
 * whose provider is there.
 */
#include "provisioning/ProvisioningContext.h"

#include "support/Text.h"
#include "support/XDGFolders.h"

// The hosted service that offers the local server's API; a build can name another.
#ifndef RELAYDEN_HOSTED_API_HOST
#define RELAYDEN_HOSTED_API_HOST "api.relayden.dev"
#endif

namespace relayden {

namespace fs = std::filesystem;

ProvisioningContext::ProvisioningContext(fs::path homeDirectory, Environment environment, ConfigFileAccess files)
    : homeDirectory_(std::move(homeDirectory)), environment_(std::move(environment)), files_(std::move(files)) {}

fs::path ProvisioningContext::configHomeDirectory() const {
    return XDGFolders::configHome(environment_, homeDirectory_);
}

std::optional<fs::path> ProvisioningContext::folderFromEnvironment(std::string_view variable,
                                                                  AgentFolderVariable how) const {
    auto set = environment_.get(variable);
    // Trimming happens only when the agent trims, so with trimmed set, a value of spaces alone
    // counts as unset.
    std::string value(set ? (how.trimmed ? text::trim(*set) : *set) : std::string_view());
    if (value.empty()) return std::nullopt;
    // Home expansion comes before the absolute check, so "~/agents" passes while "agents" throws,
    // with the variable and its value in the message.
    fs::path folder = how.homeExpanded ? homeExpanded(value) : fs::path(value);
    if (folder.is_absolute()) return folder;
    throw AgentFolderUnknown(std::string(variable) + " is a relative path (" + value +
                             "): set an absolute one, so that Relayden writes where the agent reads.");
}

fs::path ProvisioningContext::homeExpanded(std::string_view path) const {
    if (path == "~") return homeDirectory_;
    // "~user/..." and any other text come back as given.
    if (text::startsWith(path, "~/")) return homeDirectory_ / path.substr(2);
    return fs::path(path);
}

bool ProvisioningContext::containsHostedRelaydenURL(std::string_view text) {
    return text::contains(text, RELAYDEN_HOSTED_API_HOST) || text::contains(text, "/opencode/v1") ||
           text::contains(text, "/opencodev2/v1");
}

std::string ProvisioningContext::providerStatusDetail(std::string_view text, const RelaydenSettings& settings) {
    // The order decides the text. Our own base URL anywhere means our entry is there but stale.
    // Next come the hosted host or paths, then any loopback URL or the brand name.
    if (text::contains(text, settings.baseURL())) return ProvisionerText::needsUpdate;
    if (containsHostedRelaydenURL(text)) return ProvisionerText::hostedAPI;
    if (text::contains(text, "http://127.0.0.1:") || text::contains(text, "http://localhost:") ||
        text::contains(text, "relayden") || text::contains(text, "Relayden"))
        return ProvisionerText::differentLocalURL;
    return ProvisionerText::readyToInstall;
}

AgentIntegrationStatus ProvisioningContext::fileStatus(AgentIntegrationID id, const fs::path& file,
                                                       const RelaydenSettings& settings, ConfigMatch match,
                                                       std::string_view installedText,
                                                       std::optional<std::string_view> notFoundText) {
    // The text only for a detail: a file that matches is not read again.
    std::optional<std::string> text;
    // The matches and unchecked results never read the file. A differs result reads it, and
    // readTextForStatus gives nullopt when nothing is there.
    if (match == ConfigMatch::differs) text = ConfigFileAccess::readTextForStatus(file);
    return textStatus(id, file, text, settings, match, installedText, notFoundText);
}

AgentIntegrationStatus ProvisioningContext::textStatus(AgentIntegrationID id, const fs::path& file,
                                                       const std::optional<std::string>& text,
                                                       const RelaydenSettings& settings, ConfigMatch match,
                                                       std::string_view installedText,
                                                       std::optional<std::string_view> notFoundText) {
    AgentIntegrationStatus status{id, false, file.string(), "", true};
    if (match == ConfigMatch::matches) {
        status.installed = true;
        status.detail = std::string(installedText);
    } else if (match == ConfigMatch::unchecked) {
        status.detail = ProvisionerText::couldNotCheck;
    } else if (text) {
        // A file that is there but differs gets a detail worked out from its text; nothing at the
        // path falls back to notFoundText when one is given.
        status.detail = providerStatusDetail(*text, settings);
    } else {
        status.detail = notFoundText ? std::string(*notFoundText) : providerStatusDetail("", settings);
    }
    return status;
}

}  // namespace relayden
