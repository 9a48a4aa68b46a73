#pragma once
// Continue: every catalogue model as an OpenAI model of the local server, in a
// marked block at the head of the top-level "models" list of config.yaml in
// Continue's folder ($CONTINUE_GLOBAL_DIR, else ~/.continue), at the column of the
// list's own entries. Our earlier entries go, between our markers or not: an entry
// is ours when it holds one of ours, and the members the user added inside it go into our
// new entry; a copy whose values the user changed, one on another machine, and whatever
// the user wrote among ours stay. Every edit is read back before it is
// written; a "models" the block cannot join (a flow list, an anchor, an alias) is
// refused rather than written twice, and a file that does not load as YAML never
// reads as installed.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "model/AgentRecords.h"
#include "model/RelaydenSettings.h"

namespace relayden {

class ProvisioningContext;
enum class ConfigMatch;

std::filesystem::path continueConfigPath(const ProvisioningContext& provisioner);
AgentIntegrationStatus continueStatus(const ProvisioningContext& provisioner, const RelaydenSettings& settings);
void installContinue(const ProvisioningContext& provisioner, const RelaydenSettings& settings);
// Our entries in the "models" list (each may hold members of the user's), read as
// Continue reads the file; "unchecked"
// when it does not load for our reader.
ConfigMatch continueConfigMatches(std::string_view text, const RelaydenSettings& settings);
// The marked block, two spaces deep, no LF after the last line; after the lines of each
// model, the members the user added to our entry of it (by model id; lines four spaces
// deep, LF between).
std::string continueModelsBlock(const RelaydenSettings& settings,
                                const std::map<std::string, std::string>& usersMembers = {});
// The file's new text: the old block gone, the new one first in the models list.
// Throws RelaydenError::badRequest naming `file` when the text cannot take it.
std::string continueConfigText(std::string_view existing, const RelaydenSettings& settings,
                               const std::filesystem::path& file);

}  // namespace relayden
