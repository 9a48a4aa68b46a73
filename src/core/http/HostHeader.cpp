/*
 * Cuts a Host value at its port and tells whether the name left names loopback; the port itself is
 * never checked.
 */
#include "http/HostHeader.h"

#include "support/Text.h"

namespace relayden::HostHeader {

std::optional<HostAndPort> splitPort(std::string_view host) {
    auto colon = host.rfind(':');
    // The colons inside [::1] are not a port's.
    if (colon == std::string_view::npos || host.find(']', colon) != std::string_view::npos) return HostAndPort{host, {}};
    auto digits = host.substr(colon + 1);
    // "localhost:8080" gives "localhost" and "8080"; "host:" and "host:123456" give nullopt.
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    return HostAndPort{host.substr(0, colon), digits};
}

bool namesLoopback(std::string_view host) {
    auto split = splitPort(host);
    // A value whose port part is malformed is not loopback.
    if (!split) return false;
    auto name = text::lower(split->name);
    return name == "127.0.0.1" || name == "localhost" || name == "[::1]";
}

}  // namespace relayden::HostHeader
