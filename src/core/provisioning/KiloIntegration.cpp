#include "provisioning/KiloIntegration.h"

#include "provisioning/AgentProvisioner.h"
#include "provisioning/OpenCodeIntegration.h"

namespace relayden {

namespace fs = std::filesystem;

fs::path kiloConfigPath(const AgentProvisioner& provisioner) {
    return provisioner.configHomeDirectory() / "kilo" / "kilo.jsonc";
}

bool kiloConfigMatches(const AgentProvisioner& provisioner, const RelaydenSettings& settings) {
    return providerFileMatches(provisioner, kiloConfigPath(provisioner), settings);
}

AgentIntegrationStatus kiloStatus(const AgentProvisioner& provisioner, const RelaydenSettings& settings) {
    return AgentProvisioner::fileStatus(AgentIntegrationID::kilo, kiloConfigPath(provisioner), settings,
                                        kiloConfigMatches(provisioner, settings), "Provider profile installed");
}

void installKilo(const AgentProvisioner& provisioner, const RelaydenSettings& settings) {
    const fs::path file = kiloConfigPath(provisioner);
    JSONObject root = provisioner.files().readJSONObject(file, JSONObject{{"$schema", kiloConfigSchemaURL}});
    JSONObject providers;
    if (auto existing = root.find("provider"); existing && existing->isObject()) providers = *existing->objectValue();
    JSONObject entry;
    entry.set("options", JSONObject{{"baseURL", settings.baseURL()}, {"apiKey", ProvisionerText::placeholderClientKey}});
    entry.set("models", opencodeModelDefinitions());
    providers.set(ProvisionerText::providerID, std::move(entry));
    root.set("provider", std::move(providers));
    if (!root.contains("model")) root.set("model", "relayden/composer-2.5");
    provisioner.files().writeJSONValue(JSONValue(std::move(root)), file, FileSecrecy::credentials);
}

}  // namespace relayden
