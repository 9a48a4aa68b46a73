#pragma once
// The texts of Codex's configuration: the provider table with its key command in
// config.toml, and the two profile files that select it.

#include <string>
#include <string_view>

namespace relayden::CodexConfig {

inline constexpr const char* mainProfile = "relayden";
inline constexpr const char* mainModel = "composer-2.5";
inline constexpr const char* fastProfile = "relayden-fast";
inline constexpr const char* fastModel = "composer-2.5-fast";

// The provider table and its auth table, without a final line feed.
std::string providerBlock(std::string_view baseURL);
// A profile file's two lines, each ended by a line feed.
std::string profileText(std::string_view model);

// config.toml's new text: our tables (and profile tables of earlier versions)
// removed, the rest trimmed, the provider block appended. Throws
// RelaydenError::badRequest when the provider table is still defined after the
// removals, since appending it again would leave Codex a file it cannot load.
std::string installedConfigText(std::string_view existing, std::string_view baseURL);

// The provider lines, searched as plain text anywhere in config.toml.
bool configTextMatches(std::string_view text, std::string_view baseURL);
bool profileMatches(std::string_view text, std::string_view model);

}  // namespace relayden::CodexConfig
