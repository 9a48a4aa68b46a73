#include "provisioning/KiloIntegration.h"

#include "provisioning/AgentProvisioner.h"
#include "provisioning/OpenCodeIntegration.h"
#include "provisioning/ProviderConfigLayers.h"

namespace relayden {

namespace fs = std::filesystem;

ProviderConfigLayers kiloConfigLayers(const AgentProvisioner& provisioner) {
    const fs::path folder = provisioner.configHomeDirectory() / "kilo";
    return {{folder / "config.json", folder / "kilo.json", folder / "kilo.jsonc", folder / "opencode.json",
             folder / "opencode.jsonc"},
            2};
}

fs::path kiloConfigPath(const AgentProvisioner& provisioner) { return kiloConfigLayers(provisioner).target(); }

bool kiloConfigMatches(const AgentProvisioner& provisioner, const RelaydenSettings& settings) {
    return providerLayersMatch(kiloConfigLayers(provisioner), settings);
}

AgentIntegrationStatus kiloStatus(const AgentProvisioner& provisioner, const RelaydenSettings& settings) {
    return AgentProvisioner::fileStatus(AgentIntegrationID::kilo, kiloConfigPath(provisioner), settings,
                                        kiloConfigMatches(provisioner, settings), "Provider profile installed");
}

void installKilo(const AgentProvisioner& provisioner, const RelaydenSettings& settings) {
    installProviderLayers(provisioner.files(), kiloConfigLayers(provisioner), JSONObject{{"$schema", kiloConfigSchemaURL}},
                          [&](JSONCDocument& config, const JSONValue& merged) {
                              JSONObject entry;
                              entry.set("options", JSONObject{{"baseURL", settings.baseURL()},
                                                              {"apiKey", ProvisionerText::placeholderClientKey}});
                              entry.set("models", opencodeModelDefinitions());
                              config.set({"provider", ProvisionerText::providerID}, entry);
                              if (!merged.get("model")) config.set({"model"}, "relayden/composer-2.5");
                          });
}

}  // namespace relayden
