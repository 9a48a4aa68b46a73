#pragma once
// Fixed-shape OpenAI objects that need no agent run: the error body, the
// model list and one model object.

#include <exception>

#include "model/ComposerModels.h"
#include "support/JSONValue.h"

namespace relayden::OpenAICompatibility {

// {"error": {"message", "type": "relayden_error", "code"}}.
JSONValue openAIError(const std::exception& error);
JSONValue openAIError(const std::exception_ptr& error);
JSONValue modelList();
JSONValue modelObject(const ComposerModel& model);
// The model in the Codex client's catalogue format.
JSONValue codexModelObject(const ComposerModel& model);

}  // namespace relayden::OpenAICompatibility
