#pragma once
// Which callers may run the agent on the saved key: requests without an
// origin, and pages of loopback origins. Other pages must bring a key, and
// learn nothing of the saved key's state or of how the server is used.

#include <string_view>

#include "http/HTTPTypes.h"

namespace relayden::LocalAPI {

bool isLoopbackOrigin(std::string_view origin);
// The request carries an origin that is not a loopback one.
bool fromForeignPage(const HTTPRequest& request);
// The request carries a bearer token that is not a placeholder.
bool bringsOwnKey(const HTTPRequest& request);
// Throws RelaydenError::unauthorized for a cross-origin request without a key of its own.
void requireOwnKeyForCrossOrigin(const HTTPRequest& request);

}  // namespace relayden::LocalAPI
