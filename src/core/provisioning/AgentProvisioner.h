#pragma once
// Points coding agents at the local server: per agent, a status (is a provider
// entry for the current settings in place?) and an install that writes one.
//
// Adding an integration: a file pair <Agent>Integration.h/.cpp in this folder with
// a status function and an installer taking (const AgentProvisioner&, const
// RelaydenSettings&), and one line each in the two dispatch switches of
// AgentProvisioner.cpp. Integrations read and write only through files() and build
// their statuses with fileStatus() and providerStatusDetail().

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/AgentRecords.h"
#include "model/RelaydenSettings.h"
#include "provisioning/ConfigFileAccess.h"
#include "support/Environment.h"

namespace relayden {

// The shared detail texts; the window tells "Update" from "Install" by them.
namespace ProvisionerText {
inline constexpr const char* needsUpdate = "Provider needs update";
inline constexpr const char* hostedAPI = "Provider points at a hosted API";
inline constexpr const char* differentLocalURL = "Provider found with a different local URL";
inline constexpr const char* readyToInstall = "Ready to install";
inline constexpr const char* notAvailableYet = "Not available yet";
// The key every written configuration holds; the local server reads it as "use the stored key".
inline constexpr const char* placeholderClientKey = "nimbus-quart";
inline constexpr const char* providerID = "relayden";
}  // namespace ProvisionerText

// How an agent reads the variable that moves its folder.
struct AgentFolderVariable {
    bool trimmed = false;       // white space around the value ignored
    bool homeExpanded = false;  // "~" and "~/..." start at the home folder
};

class AgentProvisioner {
public:
    AgentProvisioner(std::filesystem::path homeDirectory, Environment environment,
                     ConfigFileAccess files = ConfigFileAccess());

    // The current user's home folder ($HOME when absolute, else the password database)
    // and the process environment.
    static AgentProvisioner forCurrentUser();

    // The agents the window shows, in its order.
    static const std::vector<AgentIntegrationID>& visibleIntegrationIDs();

    // Never throw: unreadable files count as empty; an agent whose folder cannot be
    // known says why and cannot be installed.
    std::vector<AgentIntegrationStatus> statuses(const RelaydenSettings& settings) const;
    AgentIntegrationStatus status(AgentIntegrationID id, const RelaydenSettings& settings) const;
    // Throws RelaydenError::badRequest (parse, wrong kind, not available) or std::system_error.
    void install(AgentIntegrationID id, const RelaydenSettings& settings) const;
    // Installs every visible agent that can be installed and is not; stops at the first error.
    std::vector<AgentIntegrationStatus> installAll(const RelaydenSettings& settings) const;

    // XDG_CONFIG_HOME when absolute (after trimming), else ~/.config.
    std::filesystem::path configHomeDirectory() const;

    // The folder the variable names, as the agent that reads it takes it; nullopt when
    // it is unset or empty. Throws RelaydenError::badRequest for a relative path, which
    // the agent takes from whatever folder it is started in.
    std::optional<std::filesystem::path> folderFromEnvironment(std::string_view variable,
                                                               AgentFolderVariable how = {}) const;
    const std::filesystem::path& homeDirectory() const { return homeDirectory_; }
    const Environment& environment() const { return environment_; }
    const ConfigFileAccess& files() const { return files_; }

    // Why a configuration that does not match is not ours (or "Ready to install").
    static std::string providerStatusDetail(std::string_view text, const RelaydenSettings& settings);
    static bool containsHostedRelaydenURL(std::string_view text);

    // The usual status shape: notFoundText (when given) if nothing is at the path;
    // installedText when matches; else providerStatusDetail of the file's text.
    static AgentIntegrationStatus fileStatus(AgentIntegrationID id, const std::filesystem::path& file,
                                             const RelaydenSettings& settings, bool matches,
                                             std::string_view installedText,
                                             std::optional<std::string_view> notFoundText = std::nullopt);

private:
    AgentIntegrationStatus integrationStatus(AgentIntegrationID id, const RelaydenSettings& settings) const;

    std::filesystem::path homeDirectory_;
    Environment environment_;
    ConfigFileAccess files_;
};

}  // namespace relayden
