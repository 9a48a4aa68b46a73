/*
 * Sets up Kilo Code's provider through the shared layered-config helpers: five candidate files in
 * <config home>/kilo plus the index of the file to write. Status compares those layers with the
 * local provider entry, and install merges that entry into them.
 */
#include "provisioning/KiloIntegration.h"

#include "provisioning/ProviderConfigLayers.h"
#include "provisioning/ProviderEntry.h"
#include "provisioning/ProvisioningContext.h"

namespace relayden {

namespace fs = std::filesystem;

// The 2 is the index of kilo.jsonc in this list, the file the header names as the target when none
// of the last three exists.
ProviderConfigLayers kiloConfigLayers(const ProvisioningContext& provisioner) {
    const fs::path folder = provisioner.configHomeDirectory() / "kilo";
    return {{folder / "config.json", folder / "kilo.json", folder / "kilo.jsonc", folder / "opencode.json",
             folder / "opencode.jsonc"},
            2};
}

fs::path kiloConfigPath(const ProvisioningContext& provisioner) { return kiloConfigLayers(provisioner).target(); }

bool kiloConfigMatches(const ProvisioningContext& provisioner, const RelaydenSettings& settings) {
    return providerLayersMatch(kiloConfigLayers(provisioner), localProviderEntry(settings));
}

AgentIntegrationStatus kiloStatus(const ProvisioningContext& provisioner, const RelaydenSettings& settings) {
    return ProvisioningContext::fileStatus(AgentIntegrationID::kilo, kiloConfigPath(provisioner), settings,
                                        kiloConfigMatches(provisioner, settings), "Provider profile installed");
}

void installKilo(const ProvisioningContext& provisioner, const RelaydenSettings& settings) {
    installProviderLayers(provisioner.files(), kiloConfigLayers(provisioner), JSONObject{{"$schema", kiloConfigSchemaURL}},
                          localProviderEntry(settings), [&](JSONCDocument& config, const JSONValue& merged) {
                              // The default model is set only when no "model" is present in the
                              // merged value, so a user's choice stays.
                              if (!merged.get("model")) config.set({"model"}, "relayden/composer-2.5");
                          });
}

}  // namespace relayden
