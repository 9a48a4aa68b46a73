/*
 * Builds the records that the server's layers hand to one another: a header lookup that
 * lower-cases the asked name to match the stored keys, two constructors of answers that set only
 * Content-Type, and the reason phrase written on a status line.
 */
#include "http/HTTPTypes.h"

#include <stdexcept>

#include "support/JSONValue.h"
#include "support/JSONWriter.h"
#include "support/Text.h"

namespace relayden {

std::optional<std::string> HTTPRequest::header(std::string_view name) const {
    // Stored names are already lower-case, so lowering only the asked name makes the lookup
    // case-insensitive.
    auto it = headers.find(text::lower(name));
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

HTTPResponse HTTPResponse::json(const JSONValue& document, std::int64_t status) {
    auto body = JSONWriter::write(document, JSONStyle::prettySorted());
    // The writer gives no text for a document it cannot write, such as one holding a non-finite
    // number, and the answer is never sent with an empty body in its place.
    if (!body) throw std::runtime_error("The answer could not be written as JSON.");
    return HTTPResponse{status, {{"Content-Type", kJSONContentType}}, std::move(*body)};
}

HTTPResponse HTTPResponse::data(std::string body, std::int64_t status, std::string contentType) {
    return HTTPResponse{status, {{"Content-Type", std::move(contentType)}}, std::move(body)};
}

namespace HTTPStatusText {
const char* text(std::int64_t status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 204: return "No Content";
        case 304: return "Not Modified";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 413: return "Content Too Large";
        case 415: return "Unsupported Media Type";
        case 422: return "Unprocessable Content";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        // Any status not listed still gets a non-empty phrase, e.g. 418 is written as "418
        // Status".
        default: return "Status";
    }
}
}  // namespace HTTPStatusText

}  // namespace relayden
