#pragma once
// Cross-origin headers carried by every answer.

#include <array>
#include <string>
#include <utility>

#include "http/HTTPTypes.h"

namespace relayden {

// The four cross-origin header fields, in their fixed order.
using CORSHeaderList = std::array<std::pair<std::string, std::string>, 4>;
const CORSHeaderList& corsHeaderList();
HTTPHeaders corsHeaders();
// The four entries merged in; an exactly-named existing header is replaced.
HTTPResponse withCORS(HTTPResponse response);
void mergeCORS(HTTPHeaders& headers);

}  // namespace relayden
