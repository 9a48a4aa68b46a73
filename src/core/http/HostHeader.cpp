#include "http/HostHeader.h"

#include "support/Text.h"

namespace relayden::HostHeader {

bool namesLoopback(std::string_view host) {
    auto colon = host.rfind(':');
    // The colons inside [::1] are not a port's.
    if (colon != std::string_view::npos && host.find(']', colon) != std::string_view::npos)
        colon = std::string_view::npos;
    if (colon != std::string_view::npos) {
        auto digits = host.substr(colon + 1);
        if (digits.empty() || digits.size() > 5) return false;
        for (char c : digits)
            if (c < '0' || c > '9') return false;
        host = host.substr(0, colon);
    }
    auto name = text::lower(host);
    return name == "127.0.0.1" || name == "localhost" || name == "[::1]";
}

}  // namespace relayden::HostHeader
