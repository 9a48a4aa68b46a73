// What the transport reads of a frame before handing it on: the request for
// the client's context, the end marker and tool calls.

#include <gtest/gtest.h>

#include "transport/CursorSDKStreamMarkers.h"
#include "transport/Proto.h"

namespace relayden {
namespace {

// Wraps an already encoded body as a length-delimited field, so the cases can build nested
// messages by concatenating field encodings.
std::string nested(std::int64_t number, std::string_view body) { return Proto::messageField(number, body); }
std::string varint(std::int64_t number, std::int64_t value) { return Proto::varintField(number, value); }
std::string text(std::int64_t number, std::string_view value) { return Proto::stringField(number, value); }

// Per these cases, the context comes from a top-level field 2 message that also holds field 10,
// whatever its wire type; field 1 gives the id, and field 15 gives the exec id only when it is
// valid UTF-8.
TEST(CursorSDKStreamMarkersTest, ReadsTheRequestForTheClientsContext) {
    struct Case {
        const char* name;
        std::string payload;
        // An empty optional means the payload holds no request for the context.
        std::optional<CursorSDKRequestContext> context;
    };
    // The first case puts id 7, exec id "e" and an empty field 10 in field 2, and expects {7,
    // "e"}; the multi-message case expects id 2, because the first field 2 message has no field
    // 10.
    const Case cases[] = {
        {"id and exec id", nested(2, varint(1, 7) + text(15, "e") + nested(10, "")), CursorSDKRequestContext{7, "e"}},
        {"field 10 of any wire type", nested(2, varint(10, 1)), CursorSDKRequestContext{0, std::nullopt}},
        {"negative id as sent", nested(2, varint(1, -5) + varint(10, 0)), CursorSDKRequestContext{-5, std::nullopt}},
        {"exec id not UTF-8", nested(2, text(15, "\xff") + varint(10, 0)), CursorSDKRequestContext{0, std::nullopt}},
        {"the first exec message with field 10",
         nested(2, varint(1, 1)) + nested(2, varint(1, 2) + varint(10, 0)) + nested(2, varint(1, 3) + varint(10, 0)),
         CursorSDKRequestContext{2, std::nullopt}},
        {"exec message without field 10", nested(2, nested(2, text(1, "ls"))), std::nullopt},
        {"interaction update", nested(1, varint(10, 0)), std::nullopt},
        {"top-level field 2 not length-delimited", varint(2, 10), std::nullopt},
    };
    // Streaming the name into the assertion shows which case failed.
    for (const auto& c : cases) EXPECT_EQ(CursorSDKStreamMarkers::requestContext(c.payload), c.context) << c.name;
}

// The end marker is field 14 inside top-level field 1; tool calls are message fields 2, 3 or 7
// under field 1, or message fields under field 2 other than 6, unless that message is a request
// for the context.
TEST(CursorSDKStreamMarkersTest, FindsTheEndMarkerAndToolCalls) {
    struct Case {
        const char* name;
        std::string payload;
        bool endMarker;
        bool toolCall;
    };
    const Case cases[] = {
        {"end marker", nested(1, varint(14, 1)), true, false},
        {"end marker of any wire type", nested(1, text(14, "")), true, false},
        {"text delta", nested(1, nested(1, text(1, "hi"))), false, false},
        {"interaction tool-call update 2", nested(1, nested(2, "")), false, true},
        {"completed tool-call update 3", nested(1, nested(3, "")), false, true},
        {"tool-call update 7", nested(1, nested(7, "")), false, true},
        {"update field 2 as a varint", nested(1, varint(2, 1)), false, false},
        {"exec shell", nested(2, nested(2, text(1, "ls"))), false, true},
        {"exec shell in field 14", nested(2, nested(14, "")), false, true},
        {"exec field 6 is no tool", nested(2, nested(6, "")), false, false},
        {"request for the context is no tool call", nested(2, nested(2, "") + varint(10, 0)), false, false},
        {"later field decides", nested(1, nested(1, "")) + nested(2, nested(11, "")), false, true},
        {"malformed payload", "\x0a\x05\x01", false, false},
    };
    // Each payload goes through both checks, so a malformed payload must give false for each, not
    // stop the test.
    for (const auto& c : cases) {
        EXPECT_EQ(CursorSDKStreamMarkers::hasEndMarker(c.payload), c.endMarker) << c.name;
        EXPECT_EQ(CursorSDKStreamMarkers::hasToolCall(c.payload), c.toolCall) << c.name;
    }
}

}  // namespace
}  // namespace relayden
