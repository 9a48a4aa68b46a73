#pragma once
// OpenCode and Kilo Code merge several files of their config folder, later files'
// members winning and objects merged member by member (lists are replaced). Our
// provider entry goes into the file that wins, and the status reads them merged.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "model/RelaydenSettings.h"
#include "provisioning/JSONCFiles.h"
#include "support/JSONValue.h"

namespace relayden {

struct ProviderConfigLayers {
    std::vector<std::filesystem::path> files;  // in the agent's load order
    std::size_t defaultFile = 0;                // the one a first install creates

    // The last existing file from the default on, else the default.
    std::filesystem::path target() const;
    // The files as the agent merges them; nullopt when one holds something else than an
    // object. Throws ConfigUnreadable for one that does not read.
    std::optional<JSONValue> merged() const;
};

// `upper`'s members over `lower`'s, objects merged member by member.
JSONValue mergedConfig(JSONValue lower, const JSONValue& upper);
// Neither an "enabled_providers" list without "relayden" nor a "disabled_providers" list with it.
bool relaydenProviderAllowed(const JSONValue& config);
// The merged files hold our provider entry (`built`, as the installer writes it), and the
// agent may use it.
bool providerLayersMatch(const ProviderConfigLayers& layers, const JSONObject& built);
// Reads every file, sets our members of our entry (`built`) in the target, lets `edit`
// change the target further (given the merged value), puts "relayden" on the allow-list
// that counts and takes it off every deny-list, and writes every changed file together.
// Nothing is written when a file is refused.
void installProviderLayers(const ConfigFileAccess& access, const ProviderConfigLayers& layers,
                           const JSONValue& newFile, const JSONObject& built,
                           const std::function<void(JSONCDocument&, const JSONValue&)>& edit);

}  // namespace relayden
