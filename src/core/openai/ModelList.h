#pragma once
// Fixed-shape OpenAI objects that need no agent run: the model list and one
// model object.

#include "model/ComposerModels.h"
#include "support/JSONValue.h"

namespace relayden::OpenAICompatibility {

JSONValue modelList();
JSONValue modelObject(const ComposerModel& model);
// The model in the Codex client's catalogue format.
JSONValue codexModelObject(const ComposerModel& model);

}  // namespace relayden::OpenAICompatibility
