#pragma once
// The provider entry that OpenCode, Kilo Code and pi share: every catalogue model
// defined by name, costs and limits, served by the local server with the
// placeholder key. Inside the entry only our members are ours: the models and keys the
// user added to it are theirs, and both the status and the install leave them.

#include "model/ComposerModels.h"
#include "model/RelaydenSettings.h"
#include "provisioning/formats/JSONCDocument.h"
#include "support/JSONValue.h"

namespace relayden {

// A text that, trimmed, is the id of a catalogue model.
bool isCatalogueModelID(const JSONValue* id);
// Model id -> definition, for every catalogue model.
JSONObject opencodeModelDefinitions();
// {"name", "cost": {"input", "output"}, "limit": {"context", "output"}}
JSONObject agentModelDefinition(const ComposerModel& model);
// {"options": {"baseURL", "apiKey"}, "models"}: the local base URL, the placeholder key and
// every catalogue model. OpenCode's entry also names its package and itself.
JSONObject localProviderEntry(const RelaydenSettings& settings);
// The value holds the built one as the agents read loosely typed files: texts trimmed,
// numbers and booleans also from their text (a whole number from any number it truncates
// to), objects with at least the built members (what the user added beside ours is theirs),
// lists element by element.
bool looselyHolds(const JSONValue* value, const JSONValue& built);
// Sets our members of the entry at `path` to the built ones, keeping everything the user
// added to it; nothing changes when it already matches.
void setLocalProvider(JSONCDocument& config, const JSONCDocument::Path& path, const JSONObject& built);

}  // namespace relayden
