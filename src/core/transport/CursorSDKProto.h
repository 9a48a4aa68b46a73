#pragma once
// The two messages the direct transport sends to the agent service: the run
// request and the reply to the service's request for the client's context.
// Both come without the Connect envelope. Field numbers, nesting, order and
// constants are the service's wire format and are written exactly.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace relayden {

namespace CursorSDKProto {

std::string runRequest(std::string_view agentID, std::string_view messageID, std::string_view modelID,
                       std::string_view prompt);
// id and execID are the ones the service put into its request; a negative id
// (a varint of 2^63 or more on the wire) is echoed as the same ten bytes.
std::string requestContextResult(std::int64_t id, std::optional<std::string_view> execID,
                                 std::optional<std::string_view> workingDirectory);
// Trimmed; "." for none, blank, "undefined" or "null" in any case.
std::string sdkWorkingDirectory(std::optional<std::string_view> workingDirectory);
// The first 8 bytes of the SHA-256 digest as 16 lower-case hex digits.
std::string stableID(std::string_view bytes);

}  // namespace CursorSDKProto

}  // namespace relayden
