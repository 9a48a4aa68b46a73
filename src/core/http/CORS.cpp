#include "http/CORS.h"

#include <stdexcept>

#include "model/RelaydenError.h"
#include "openai/OpenAIError.h"
#include "support/JSONWriter.h"

namespace relayden {

const std::vector<std::pair<std::string, std::string>>& corsHeaderList() {
    static const std::vector<std::pair<std::string, std::string>> list = {
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Headers",
         "Authorization, Content-Type, OpenAI-Beta, OpenAI-Organization, OpenAI-Project, X-Request-ID, "
         "X-Stainless-Arch, X-Stainless-Lang, X-Stainless-OS, X-Stainless-Package-Version, X-Stainless-Retry-Count, "
         "X-Stainless-Runtime, X-Stainless-Runtime-Version, X-Stainless-Timeout, X-Session-Affinity, "
         "X-OpenCode-Session-Id, X-OpenCode-Session, X-Relayden-Session, X-Relayden-Project, X-Project-Path, "
         "X-Workspace-Path, X-Working-Directory"},
        {"Access-Control-Allow-Methods", "GET, HEAD, POST, DELETE, OPTIONS"},
        {"Access-Control-Max-Age", "86400"},
    };
    return list;
}

HTTPHeaders corsHeaders() {
    HTTPHeaders headers;
    for (const auto& [name, value] : corsHeaderList()) headers[name] = value;
    return headers;
}

void mergeCORS(HTTPHeaders& headers) {
    for (const auto& [name, value] : corsHeaderList()) headers[name] = value;
}

HTTPResponse withCORS(HTTPResponse response) {
    mergeCORS(response.headers);
    return response;
}

namespace {
HTTPResponse errorAnswer(std::int64_t status, const JSONValue& body) {
    auto text = JSONWriter::write(body, JSONStyle::prettySorted());
    if (!text) return HTTPResponse{status, {{"Content-Type", "application/json"}}, ""};
    return withCORS(HTTPResponse{status, {{"Content-Type", kJSONContentType}}, std::move(*text)});
}
}  // namespace

HTTPResponse errorResponse(const std::exception& error) {
    const auto* own = dynamic_cast<const RelaydenError*>(&error);
    return errorAnswer(own ? own->statusCode() : 500, OpenAICompatibility::openAIError(error));
}

HTTPResponse errorResponse(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorResponse(e);
    } catch (...) {
    }
    return errorResponse(std::runtime_error("Unknown error"));
}

HTTPResponse errorResponse(std::int64_t status, const std::string& message) {
    return errorAnswer(status, OpenAICompatibility::openAIError(std::runtime_error(message)));
}

}  // namespace relayden
