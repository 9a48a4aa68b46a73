#pragma once
// The Host rule that keeps DNS-rebinding pages out: a browser page that made its
// own name resolve to 127.0.0.1 still sends that name in Host, so only requests
// naming the loopback address or localhost are served. The port is not part of
// the rule: a page cannot choose another name with it, while a port forward in
// front of us (ssh -L, a recording proxy) sends its own.

#include <optional>
#include <string_view>

namespace relayden::HostHeader {

// A Host value (or a URL's host) cut at the ":" before its port: the name, and the port's
// digits, empty when it names none. nullopt when the ":" is followed by anything but one
// to five digits.
struct HostAndPort {
    std::string_view name, port;
};
std::optional<HostAndPort> splitPort(std::string_view host);

// 127.0.0.1, localhost or [::1] (any case), with or without ":" and a port.
bool namesLoopback(std::string_view host);

}  // namespace relayden::HostHeader
