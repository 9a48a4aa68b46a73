#pragma once
// The Host rule that keeps DNS-rebinding pages out: a browser page that made its
// own name resolve to 127.0.0.1 still sends that name in Host, so only requests
// naming the loopback address or localhost are served. The port is not part of
// the rule: a page cannot choose another name with it, while a port forward in
// front of us (ssh -L, a recording proxy) sends its own.

#include <string_view>

namespace relayden::HostHeader {

// 127.0.0.1, localhost or [::1] (any case), with or without ":" and a port.
bool namesLoopback(std::string_view host);

}  // namespace relayden::HostHeader
