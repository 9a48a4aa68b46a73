/*
 * Sets up OpenCode's "relayden" provider through the same layered-config helpers as Kilo. The
 * entry adds "npm" and "name" to the local provider entry. Install also drops the "cursor" and
 * "cursorsdk" providers and points "model" at a Relayden model when it named one of those or was
 * unset.
 */
#include "provisioning/OpenCodeIntegration.h"

#include "provisioning/ProviderConfigLayers.h"
#include "provisioning/ProviderEntry.h"
#include "provisioning/ProvisioningContext.h"
#include "support/LooseJSON.h"
#include "support/Text.h"

namespace relayden {

namespace fs = std::filesystem;
using namespace LooseJSON;

namespace {

// Written only when "model" is missing or names a removed provider.
constexpr const char* kDefaultModel = "relayden/composer-2.5-fast";

JSONObject opencodeProviderEntry(const RelaydenSettings& settings) {
    JSONObject entry{{"npm", "@ai-sdk/openai-compatible"}, {"name", RelaydenBrand::displayName}};
    // Members of the local entry are set after "npm" and "name", so a key present in both takes
    // the local entry's value.
    for (auto& member : localProviderEntry(settings)) entry.set(member.key, std::move(member.value));
    return entry;
}

}  // namespace

ProviderConfigLayers opencodeConfigLayers(const ProvisioningContext& provisioner) {
    const fs::path folder = provisioner.configHomeDirectory() / "opencode";
    // The 1 is the index of opencode.json in this list.
    return {{folder / "config.json", folder / "opencode.json", folder / "opencode.jsonc"}, 1};
}

fs::path opencodeConfigPath(const ProvisioningContext& provisioner) { return opencodeConfigLayers(provisioner).target(); }

bool opencodeConfigMatches(const ProvisioningContext& provisioner, const RelaydenSettings& settings) {
    return providerLayersMatch(opencodeConfigLayers(provisioner), opencodeProviderEntry(settings));
}

AgentIntegrationStatus opencodeStatus(const ProvisioningContext& provisioner, const RelaydenSettings& settings) {
    return ProvisioningContext::fileStatus(AgentIntegrationID::opencode, opencodeConfigPath(provisioner), settings,
                                        opencodeConfigMatches(provisioner, settings), "Composer models installed",
                                        "OpenCode config not found");
}

void installOpenCode(const ProvisioningContext& provisioner, const RelaydenSettings& settings) {
    installProviderLayers(provisioner.files(), opencodeConfigLayers(provisioner), JSONObject{},
                          opencodeProviderEntry(settings), [&](JSONCDocument& config, const JSONValue& merged) {
                              // Removed before "model" is checked, so the check below keeps
                              // "model" from naming a provider that is gone.
                              config.remove({"provider", "cursor"});
                              config.remove({"provider", "cursorsdk"});
                              auto model = trimmedText(merged.get("model"));
                              // For example "cursor/x" or no "model" becomes kDefaultModel, while
                              // "anthropic/x" is kept.
                              if ((model && (text::startsWith(*model, "cursor/") ||
                                             text::startsWith(*model, "cursorsdk/"))) ||
                                  !merged.get("model"))
                                  config.set({"model"}, kDefaultModel);
                          });
}

}  // namespace relayden
