#pragma once
// Cross-origin headers carried by every answer.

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

}  // namespace relayden
