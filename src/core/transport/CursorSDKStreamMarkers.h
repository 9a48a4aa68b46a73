#pragma once
// What the transport needs to know of a frame payload without decoding it
// fully: a request for the client's context, the end of the run, a tool call.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace relayden {

// The ids the service put into its request for the client's context.
struct CursorSDKRequestContext {
    std::int64_t id = 0;  // 0 when absent
    std::optional<std::string> execID;

    bool operator==(const CursorSDKRequestContext&) const = default;
};

namespace CursorSDKStreamMarkers {

std::optional<CursorSDKRequestContext> requestContext(std::string_view payload);
bool hasEndMarker(std::string_view payload);
bool hasToolCall(std::string_view payload);

}  // namespace CursorSDKStreamMarkers

}  // namespace relayden
