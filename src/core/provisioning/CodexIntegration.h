#pragma once
// Codex: a "relayden" model provider whose key comes from a command, kept as a
// table in config.toml of Codex's home ($CODEX_HOME, else ~/.codex), and two profile
// files beside it that select it with the main and the fast model
// ("codex --profile relayden").

#include <filesystem>
#include <string>
#include <string_view>

#include "model/AgentRecords.h"
#include "model/RelaydenSettings.h"

namespace relayden {

class ProvisioningContext;
enum class ConfigMatch;

// Throw RelaydenError::badRequest when CODEX_HOME is a relative path.
std::filesystem::path codexHome(const ProvisioningContext& provisioner);
std::filesystem::path codexConfigPath(const ProvisioningContext& provisioner);
std::filesystem::path codexProfileConfigURL(const ProvisioningContext& provisioner, std::string_view name);
AgentIntegrationStatus codexStatus(const ProvisioningContext& provisioner, const RelaydenSettings& settings);
// Throws RelaydenError::badRequest naming config.toml when it cannot take the provider safely;
// nothing is written then.
void installCodex(const ProvisioningContext& provisioner, const RelaydenSettings& settings);
// "unchecked" for a config.toml that does not load for our reader.
ConfigMatch codexConfigMatches(const ProvisioningContext& provisioner, std::string_view text,
                               const RelaydenSettings& settings);
bool codexProfileConfigMatches(const ProvisioningContext& provisioner, std::string_view name, std::string_view model);

namespace CodexConfig {

inline constexpr const char* mainProfile = "relayden";
inline constexpr const char* mainModel = "composer-2.5";
inline constexpr const char* fastProfile = "relayden-fast";
inline constexpr const char* fastModel = "composer-2.5-fast";

// The provider table and its auth table, without a final line feed.
std::string providerBlock(std::string_view baseURL);
// A profile file's two lines, each ended by a line feed.
std::string profileText(std::string_view model);

// config.toml's new text: our tables (and profile tables of earlier versions)
// removed, the rest trimmed, the provider block appended in the file's line ending,
// and the whole read back by a TOML parser. Throws RelaydenError::badRequest naming
// `file` when the text does not load, still defines the provider in a form we cannot
// replace, or would not read back as meant.
std::string installedConfigText(std::string_view existing, std::string_view baseURL, const std::filesystem::path& file);

// Read as Codex reads them: a block commented out never matches, and our provider
// table must be as we write it, whole (the user's tables below it aside).
ConfigMatch configTextMatches(std::string_view text, std::string_view baseURL);
bool profileMatches(std::string_view text, std::string_view model);

}  // namespace CodexConfig

}  // namespace relayden
