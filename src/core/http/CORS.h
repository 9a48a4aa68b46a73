#pragma once
// Cross-origin headers carried by every answer, and the OpenAI-style error answer.

#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "http/HTTPTypes.h"

namespace relayden {

// The four cross-origin header fields, in their fixed order.
const std::vector<std::pair<std::string, std::string>>& corsHeaderList();
HTTPHeaders corsHeaders();
// The four entries merged in; an exactly-named existing header is replaced.
HTTPResponse withCORS(HTTPResponse response);
void mergeCORS(HTTPHeaders& headers);

// Status from a RelaydenError (500 for anything else), the OpenAI error body, CORS.
HTTPResponse errorResponse(const std::exception& error);
HTTPResponse errorResponse(const std::exception_ptr& error);
// The connection layer's own answers at its bounds (403, 408, 413, 503).
HTTPResponse errorResponse(std::int64_t status, const std::string& message);

}  // namespace relayden
