#pragma once
// Codex: a "relayden" model provider whose key comes from a command, kept as a
// table in config.toml of Codex's home ($CODEX_HOME, else ~/.codex), and two profile
// files beside it that select it with the main and the fast model
// ("codex --profile relayden").

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "model/AgentRecords.h"
#include "model/RelaydenSettings.h"

namespace relayden {

class ProvisioningContext;
enum class ConfigMatch;

// Throws AgentFolderUnknown when CODEX_HOME is a relative path.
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

// The provider table and its auth table, each line ended by `eol`; the user's keys in each
// (whole lines, each ended) after ours.
std::string providerBlock(std::string_view baseURL, std::string_view eol = "\n", std::string_view usersProviderKeys = {},
                          std::string_view usersAuthKeys = {});
// A profile file's two lines, each ended by a line feed.
std::string profileText(std::string_view model);

// Codex once took profiles from config.toml: a [profiles.<name>] table, made the
// default by a top-level `profile = "<name>"`. It now refuses both for our profiles
// and reads a profile from <name>.config.toml.
struct LegacyProfileTable {
    std::string keys;            // its lines below the header, as written ("" when there was none)
    std::size_t firstLine = 0;   // the line of config.toml the first of them stood on (from 1)
};

// config.toml's new text, and what it held of our profiles for their files.
struct ConfigEdit {
    std::string text;
    LegacyProfileTable mainProfile, fastProfile;
};

// Our tables and our legacy profile forms removed (the comments inside our provider
// tables kept above the new block, each on its own line), the rest trimmed, the provider
// block appended in the file's line ending with the user's keys of our tables in it, and
// the whole read back by a TOML parser. Throws RelaydenError::badRequest
// naming `file` when the text does not load, still defines the provider or one of our
// profiles in a form we cannot replace, or would not read back as meant.
ConfigEdit installedConfig(std::string_view existing, std::string_view baseURL, const std::filesystem::path& file);

// A profile file's new text: our two lines selecting `model`, then the keys of the legacy
// table (less its choice of provider and model), then the file's own (its earlier choice
// of provider and model left out); read back by a TOML parser. Throws
// RelaydenError::badRequest naming `configFile` when the table sets a key the file sets
// too, and naming `file` when the file does not load or would not read back as meant.
std::string installedProfileText(std::string_view existing, const LegacyProfileTable& legacy, std::string_view model,
                                 const std::filesystem::path& file, const std::filesystem::path& configFile);

// Read as Codex reads them: a block commented out never matches, our provider table
// must hold our keys as we write them (the user's keys beside them aside), and a legacy
// form of our profiles, which Codex refuses, needs an update.
ConfigMatch configTextMatches(std::string_view text, std::string_view baseURL);
// The keys of our provider table that Codex refuses beside its auth table ("env_key and
// requires_openai_auth"), which the install takes out; nullopt when there are none.
std::optional<std::string> keysTheUpdateRemoves(std::string_view text);
// A profile file that selects our provider and `model`, and holds no `profile` key.
bool profileMatches(std::string_view text, std::string_view model);
bool loads(std::string_view text);
// Why Codex refuses config.toml (`profileFile` false) or a profile file over a top-level
// `profile` that the install does not take out, naming its line; nullopt when it does not.
std::optional<std::string> refusedProfileLine(std::string_view text, bool profileFile);

}  // namespace CodexConfig

}  // namespace relayden
