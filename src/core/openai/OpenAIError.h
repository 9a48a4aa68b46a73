#pragma once
// The OpenAI error body every route answers a failure with.

#include <exception>

#include "support/JSONValue.h"

namespace relayden::OpenAICompatibility {

// {"error": {"message", "type": "relayden_error", "code"}}.
JSONValue openAIError(const std::exception& error);
JSONValue openAIError(const std::exception_ptr& error);

}  // namespace relayden::OpenAICompatibility
