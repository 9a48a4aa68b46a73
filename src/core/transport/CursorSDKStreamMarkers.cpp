/*
 * Scans a frame payload's top-level fields for three signals without decoding it fully: field 2
 * messages carrying a context request, field 1 messages carrying an end marker, and either kind
 * carrying a tool field. Each check walks the payload on its own, so they can be called in any
 * order.
 */
#include "transport/CursorSDKStreamMarkers.h"

#include <algorithm>

#include "transport/Proto.h"

namespace relayden::CursorSDKStreamMarkers {

namespace {

constexpr std::int64_t kInteractionUpdate = 1;
constexpr std::int64_t kExecServerMessage = 2;
constexpr std::int64_t kRequestContext = 10;
constexpr std::int64_t kEndMarker = 14;

bool hasBytesField(ProtoFields fields, std::initializer_list<std::int64_t> numbers) {
    for (const auto& field : fields) {
        // Only length-delimited fields count; a varint under one of these numbers does not.
        if (field.bytes() && std::find(numbers.begin(), numbers.end(), field.number) != numbers.end()) return true;
    }
    return false;
}

}  // namespace

std::optional<CursorSDKRequestContext> requestContext(std::string_view payload) {
    for (const auto& field : ProtoFields(payload)) {
        if (field.number != kExecServerMessage || !field.bytes()) continue;
        auto message = ProtoFields(*field.bytes());
        // Only the first exec server message holding field 10 is returned; later ones in the same
        // payload are ignored.
        if (!Proto::hasField(message, kRequestContext)) continue;
        CursorSDKRequestContext context;
        // A missing or non-varint field 1 gives 0. An execID that is not valid UTF-8 stays absent.
        context.id = Proto::numberField(message, 1).value_or(0);
        if (auto execID = Proto::stringField(message, 15)) context.execID = std::string(*execID);
        return context;
    }
    return std::nullopt;
}

bool hasEndMarker(std::string_view payload) {
    for (const auto& field : ProtoFields(payload)) {
        if (field.number == kInteractionUpdate && field.bytes() &&
            Proto::hasField(ProtoFields(*field.bytes()), kEndMarker)) {
            return true;
        }
    }
    return false;
}

bool hasToolCall(std::string_view payload) {
    for (const auto& field : ProtoFields(payload)) {
        if (!field.bytes()) continue;
        auto message = ProtoFields(*field.bytes());
        if (field.number == kInteractionUpdate && hasBytesField(message, {2, 3, 7})) return true;
        // Exec messages carrying a context request are skipped, so the context request is never
        // counted as a tool call even if it also holds one of these fields.
        if (field.number == kExecServerMessage && !Proto::hasField(message, kRequestContext) &&
            hasBytesField(message, {2, 3, 4, 5, 7, 8, 9, 11, 14})) {
            return true;
        }
    }
    return false;
}

}  // namespace relayden::CursorSDKStreamMarkers
