#include "server/ErrorAnswers.h"

#include <stdexcept>

#include "http/CORS.h"
#include "http/MemoryBudget.h"
#include "model/RelaydenError.h"
#include "openai/OpenAIError.h"
#include "support/JSONReader.h"
#include "support/JSONWriter.h"

namespace relayden {

namespace {
HTTPResponse errorAnswer(std::int64_t status, const JSONValue& body) {
    auto text = JSONWriter::write(body, JSONStyle::prettySorted());
    if (!text) return HTTPResponse{status, {{"Content-Type", "application/json"}}, ""};
    return withCORS(HTTPResponse{status, {{"Content-Type", kJSONContentType}}, std::move(*text)});
}
}  // namespace

HTTPResponse errorResponse(const std::exception& error) {
    const auto* own = dynamic_cast<const RelaydenError*>(&error);
    // A body that builds more than it may is too large, whatever its size in bytes.
    if (dynamic_cast<const JSONBuildLimitError*>(&error))
        return errorAnswer(413, OpenAICompatibility::openAIError(error));
    // Waiting would not help a request the budget could never hold.
    if (dynamic_cast<const MemoryBudgetTooSmall*>(&error))
        return errorAnswer(413, OpenAICompatibility::openAIError(error));
    // The server's memory is spoken for: the request may well succeed a little later.
    if (dynamic_cast<const MemoryBudgetExhausted*>(&error))
        return MemoryBudgetExhausted::withRetryAfter(errorAnswer(503, OpenAICompatibility::openAIError(error)));
    return errorAnswer(own ? own->statusCode() : 500, OpenAICompatibility::openAIError(error));
}

HTTPResponse errorResponse(const std::exception_ptr& error) {
    return withException(error, [](const std::exception& e) { return errorResponse(e); });
}

HTTPResponse errorResponse(std::int64_t status, const std::string& message) {
    return errorAnswer(status, OpenAICompatibility::openAIError(std::runtime_error(message)));
}

std::string errorFrame(const std::exception_ptr& error) {
    auto body = JSONWriter::write(OpenAICompatibility::openAIError(error), JSONStyle::compact()).value_or("{}");
    return "event: error\ndata: " + body + "\n\n";
}

HTTPErrorAnswers openAIErrorAnswers() {
    HTTPErrorAnswers answers;
    answers.whole = [](std::int64_t status, const std::exception_ptr& error) {
        if (status == 0) return errorResponse(error);
        return withException(error, [&](const std::exception& e) { return errorResponse(status, e.what()); });
    };
    answers.streamEnd = errorFrame;
    return answers;
}

}  // namespace relayden
