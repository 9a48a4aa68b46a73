/*
 * Maps any exception to the OpenAI error body.
 */
#include "openai/OpenAIError.h"

#include "model/RelaydenError.h"
#include "openai/RequestBodyHelpers.h"

namespace relayden::OpenAICompatibility {

JSONValue openAIError(const std::exception& error) {
    // A RelaydenError supplies its description and code; any other exception falls back to what()
    // and the code "relayden_error". Only RequestBodyNotJSON is typed "invalid_request_error".
    const auto* own = dynamic_cast<const RelaydenError*>(&error);
    JSONObject inner;
    inner.append("message", own ? own->errorDescription() : std::string(error.what()));
    inner.append("type", dynamic_cast<const RequestBodyNotJSON*>(&error) ? "invalid_request_error" : "relayden_error");
    inner.append("code", own ? own->code() : "relayden_error");
    return JSONObject{{"error", inner}};
}

JSONValue openAIError(const std::exception_ptr& error) {
    // Hands the held exception to the same mapping through withException.
    return withException(error, [](const std::exception& e) { return openAIError(e); });
}

}  // namespace relayden::OpenAICompatibility
