#pragma once
// What every integration works with: the home folder and environment the agents'
// files are found by, the file access every read and write goes through, and the
// shared status texts. AgentProvisioner (the dispatcher above the integrations) is
// one; an integration is a file pair <Agent>Integration.h/.cpp with a status
// function and an installer that take it and the settings.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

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
// The file is there but could not be read, or does not load for our reader (which may
// be stricter than the agent's); what the system said follows after ": " when it said.
inline constexpr const char* couldNotCheck = "Could not check the config file";
using relayden::placeholderClientKey;
inline constexpr const char* providerID = "relayden";
}  // namespace ProvisionerText

// How an agent reads the variable that moves its folder.
struct AgentFolderVariable {
    bool trimmed = false;       // white space around the value ignored
    bool homeExpanded = false;  // "~" and "~/..." start at the home folder
};

// What a status check made of a configuration file.
enum class ConfigMatch { differs, matches, unchecked };

// The folder a variable names cannot be known (a relative path, which the agent takes
// from whatever folder it is started in): the status says so and offers no install.
class AgentFolderUnknown : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ProvisioningContext {
public:
    ProvisioningContext(std::filesystem::path homeDirectory, Environment environment,
                        ConfigFileAccess files = ConfigFileAccess());

    // XDG_CONFIG_HOME when absolute (after trimming), else ~/.config.
    std::filesystem::path configHomeDirectory() const;
    // The folder the variable names, as the agent that reads it takes it; nullopt when
    // it is unset or empty. Throws AgentFolderUnknown for a relative path.
    std::optional<std::filesystem::path> folderFromEnvironment(std::string_view variable,
                                                               AgentFolderVariable how = {}) const;
    // The path with "~" and "~/..." started at the home folder, as the agents that take
    // them read it; any other value as it stands.
    std::filesystem::path homeExpanded(std::string_view path) const;
    const std::filesystem::path& homeDirectory() const { return homeDirectory_; }
    const Environment& environment() const { return environment_; }
    const ConfigFileAccess& files() const { return files_; }

    // Why a configuration that does not match is not ours (or "Ready to install").
    static std::string providerStatusDetail(std::string_view text, const RelaydenSettings& settings);
    static bool containsHostedRelaydenURL(std::string_view text);

    // The usual status shape: installedText when it matches; "Could not check the config
    // file" when it does not load; notFoundText (when given) if nothing is at the path;
    // else providerStatusDetail of the file's text. Throws ConfigUnreadable for a file
    // it cannot read.
    static AgentIntegrationStatus fileStatus(AgentIntegrationID id, const std::filesystem::path& file,
                                             const RelaydenSettings& settings, ConfigMatch match,
                                             std::string_view installedText,
                                             std::optional<std::string_view> notFoundText = std::nullopt);
    static AgentIntegrationStatus fileStatus(AgentIntegrationID id, const std::filesystem::path& file,
                                             const RelaydenSettings& settings, bool matches,
                                             std::string_view installedText,
                                             std::optional<std::string_view> notFoundText = std::nullopt) {
        return fileStatus(id, file, settings, matches ? ConfigMatch::matches : ConfigMatch::differs, installedText,
                          notFoundText);
    }
    // fileStatus over the file's text as the check read it (readTextForStatus: nullopt
    // when nothing is there), for a check that reads it once.
    static AgentIntegrationStatus textStatus(AgentIntegrationID id, const std::filesystem::path& file,
                                             const std::optional<std::string>& text, const RelaydenSettings& settings,
                                             ConfigMatch match, std::string_view installedText,
                                             std::optional<std::string_view> notFoundText = std::nullopt);

private:
    std::filesystem::path homeDirectory_;
    Environment environment_;
    ConfigFileAccess files_;
};

}  // namespace relayden
