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
// {"options": {"baseURL", "apiKey"}, "models"}: the local base URL, the placeholder key and
// every catalogue model. OpenCode's entry also names its package and itself.
JSONObject localProviderEntry(const RelaydenSettings& settings);
// The entry is the built one whole: the same members (texts read trimmed, numbers as
// the agents coerce them), every catalogue model defined as current, models of the
// user's beside them allowed.
bool localProviderMatches(const JSONObject& entry, const JSONObject& built);
bool modelDefinitionMatches(const JSONValue* value, const ComposerModel& model);

}  // namespace relayden
