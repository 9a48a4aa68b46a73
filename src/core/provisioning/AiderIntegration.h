#pragma once
// Aider: its OpenAI-compatible provider pointed at the local server through three
// files in the home folder: a marked block of settings in ~/.aider.conf.yml, a marked
// list of per-model settings in ~/.aider.model.settings.yml, and one metadata entry per
// catalogue model in ~/.aider.model.metadata.json. When the user's configuration
// already names a model-settings or metadata file, our entries go into that file and
// the configuration keeps naming it. Inside our entries we set only our members: what
// the user added to one of our model settings or metadata entries stays in it, and a
// setting of the user's own that ours replaces stays commented out where it stood. Every
// file is read and every edit read back before any is written; then all are written
// together.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "model/AgentRecords.h"
#include "model/RelaydenSettings.h"

namespace relayden {

class ProvisioningContext;

std::filesystem::path aiderConfigPath(const ProvisioningContext& provisioner);
// Ours beside the configuration; a file the user's configuration names is used instead.
std::filesystem::path aiderModelSettingsPath(const ProvisioningContext& provisioner);
std::filesystem::path aiderModelMetadataPath(const ProvisioningContext& provisioner);

AgentIntegrationStatus aiderStatus(const ProvisioningContext& provisioner, const RelaydenSettings& settings);
// Throws RelaydenError::badRequest naming the file that cannot take our entries; then nothing is written.
void installAider(const ProvisioningContext& provisioner, const RelaydenSettings& settings);

// The block with both file keys naming our files.
std::string aiderConfigBlock(const ProvisioningContext& provisioner, const RelaydenSettings& settings);
// The model-settings block; after the lines of each entry, the members the user added to
// our entry of that name (lines two spaces deep, LF between).
std::string aiderModelSettingsBlock(const std::map<std::string, std::string>& usersMembers = {});
// The inside of a double-quoted YAML string holding text: backslash, quote and line breaks escaped.
std::string yamlDoubleQuotedContent(std::string_view text);

}  // namespace relayden
