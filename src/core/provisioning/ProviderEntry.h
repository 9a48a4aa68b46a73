#pragma once
// The provider entry that OpenCode, Kilo Code and pi share: every catalogue model
// defined by name, costs and limits, served by the local server with the
// placeholder key. An entry of ours is ours whole; models the user added beside
// ours are theirs, and both the status and the install leave them.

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
// The built value as the agents read loosely typed files: texts trimmed, numbers and
// booleans also from their text (a whole number from any number it truncates to),
// objects with exactly the built members, arrays element by element.
bool looselyMatches(const JSONValue* value, const JSONValue& built);
// The entry is the built one whole (looselyMatches), except that "models" may hold
// models of the user's own beside ours.
bool localProviderMatches(const JSONObject& entry, const JSONObject& built);
// Sets the entry at `path` to the built one, keeping the user's models in its "models";
// nothing changes when it already matches.
void setLocalProvider(JSONCDocument& config, const JSONCDocument::Path& path, const JSONObject& built);
// Removes from the entry at `path` every member, at any depth, that the built one does not
// have (the user's models aside): what a file below the one that holds our entry adds to
// it when the agent merges them.
void removeMembersNotBuilt(JSONCDocument& config, const JSONCDocument::Path& path, const JSONObject& built);

}  // namespace relayden
