/*
 * Decides whether a request may use the saved key: an Origin is loopback only with an http or
 * https scheme, a loopback host and an optional all-digit port, and a page of any other origin
 * must bring a non-placeholder bearer token.
 */
#include "server/CrossOriginAccess.h"

#include "agent/CursorSDKHarness.h"
#include "model/RelaydenError.h"
#include "support/Text.h"

namespace relayden::LocalAPI {

bool isLoopbackOrigin(std::string_view raw) {
    auto origin = text::trim(raw);
    std::string_view rest;
    if (origin.size() >= 7 && text::equalsIgnoringASCIICase(origin.substr(0, 7), "http://")) rest = origin.substr(7);
    else if (origin.size() >= 8 && text::equalsIgnoringASCIICase(origin.substr(0, 8), "https://")) rest = origin.substr(8);
    else return false;
    std::string_view port;
    bool hostMatched = false;
    for (std::string_view host : {"localhost", "127.0.0.1", "[::1]"}) {
        if (text::startsWith(rest, host)) {
            hostMatched = true;
            port = rest.substr(host.size());
            break;
        }
    }
    if (!hostMatched) return false;
    if (port.empty()) return true;
    // A bare colon is refused; ":8080" passes, while a trailing slash or path fails the digit
    // loop.
    if (port.front() != ':' || port.size() == 1) return false;
    for (char c : port.substr(1))
        if (c < '0' || c > '9') return false;
    return true;
}

bool bringsOwnKey(const HTTPRequest& request) {
    auto token = AgentKeys::bearerToken(request.header("authorization"));
    return token && !AgentKeys::isLocalPlaceholderToken(*token);
}

bool fromForeignPage(const HTTPRequest& request) {
    auto origin = request.header("origin");
    return origin && !isLoopbackOrigin(*origin);
}

void requireOwnKeyForCrossOrigin(const HTTPRequest& request) {
    if (!fromForeignPage(request) || bringsOwnKey(request)) return;
    throw RelaydenError::unauthorized();
}

}  // namespace relayden::LocalAPI
