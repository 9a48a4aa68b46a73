#pragma once
// The provider entry that OpenCode, Kilo Code and pi share: every catalogue model
// defined by name, costs and limits, served by the local server with the
// placeholder key.

#include "model/ComposerModels.h"
#include "model/RelaydenSettings.h"
#include "support/JSONValue.h"

namespace relayden {

// Model id -> definition, for every catalogue model.
JSONObject opencodeModelDefinitions();
// {"name", "cost": {"input", "output"}, "limit": {"context", "output"}}
JSONObject agentModelDefinition(const ComposerModel& model);
// Points at the local base URL with the placeholder key and defines every catalogue model as current.
bool localProviderMatches(const JSONObject& entry, const RelaydenSettings& settings);
bool modelDefinitionMatches(const JSONValue* value, const ComposerModel& model);

}  // namespace relayden
