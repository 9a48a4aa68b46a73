/*
 * Checks the server-sent event helpers: frame formatting with an optional event line, error
 * frames, the done marker, the token usage estimate, output character counting and object merging.
 * Each test feeds literal values and compares exact strings or JSON.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "model/RelaydenError.h"
#include "openai/ServerSentEvents.h"

using namespace relayden;
using namespace relayden::OpenAICompatibility;

namespace {

TEST(ServerSentEvents, FrameWithAndWithoutEventName) {
    // The slash in the value stays unescaped in frame data, unlike in the call list counted
    // further down.
    JSONObject o{{"a", "https://x.test/p"}, {"n", 3}};
    EXPECT_EQ(sse(o), "data: {\"a\":\"https://x.test/p\",\"n\":3}\n\n");
    EXPECT_EQ(sse(o, "error"), "event: error\ndata: {\"a\":\"https://x.test/p\",\"n\":3}\n\n");
    EXPECT_EQ(sse(JSONObject{}), "data: {}\n\n");
}

TEST(ServerSentEvents, UnwritableObjectBecomesEmptyObject) {
    // One NaN member makes the whole object unwritable, so the frame falls back to an empty object
    // instead of dropping just that member.
    JSONObject o{{"bad", std::nan("")}, {"ok", 1}};
    EXPECT_EQ(sse(o), "data: {}\n\n");
    EXPECT_EQ(sse(o, "x"), "event: x\ndata: {}\n\n");
}

TEST(ServerSentEvents, ErrorFrameCarriesTheErrorObject) {
    EXPECT_EQ(streamError(RelaydenError::upstream("agent went away")),
              "event: error\ndata: {\"error\":{\"message\":\"agent went away\",\"type\":\"relayden_error\","
              "\"code\":\"upstream_error\"}}\n\n");
    // A plain exception keeps its message; rfind from position 0 returning 0 is a starts-with
    // test, so only the frame's opening and the message are pinned.
    auto frame = streamError(std::make_exception_ptr(std::runtime_error("boom")));
    EXPECT_EQ(frame.rfind("event: error\ndata: {\"error\":{\"message\":\"boom\"", 0), 0u) << frame;
}

TEST(ServerSentEvents, DoneFrameIsFourteenBytes) {
    EXPECT_EQ(streamDoneFrame, "data: [DONE]\n\n");
    EXPECT_EQ(streamDoneFrame.size(), 14u);
}

TEST(ServerSentEvents, UsageEstimateTable) {
    struct Case {
        std::int64_t prompt, completion, promptTokens, completionTokens;
    };
    // The pairs fit one token per four characters rounded up, so 5 gives 2, 9 gives 3 and 400001
    // gives 100001, except that an empty prompt still counts as one prompt token; the total is
    // always the sum.
    for (const auto& c : std::vector<Case>{{0, 0, 1, 0},
                                           {1, 1, 1, 1},
                                           {4, 4, 1, 1},
                                           {5, 5, 2, 2},
                                           {8, 9, 2, 3},
                                           {400001, 12, 100001, 3}}) {
        auto u = usage(c.prompt, c.completion);
        EXPECT_EQ(u, JSONValue(JSONObject{{"prompt_tokens", c.promptTokens},
                                          {"completion_tokens", c.completionTokens},
                                          {"total_tokens", c.promptTokens + c.completionTokens}}))
            << c.prompt << "/" << c.completion;
    }
}

// Counts user-perceived characters of the text plus the bytes of the compact JSON of the call
// list, so even an empty list adds 2.
TEST(ServerSentEvents, OutputCharacterCount) {
    EXPECT_EQ(outputCharacterCount("abcdef", {}), 8);            // 6 + "[]"
    EXPECT_EQ(outputCharacterCount("e\xCC\x81", {}), 1 + 2);      // e + combining acute is one character
    EXPECT_EQ(outputCharacterCount("a\r\nb", {}), 3 + 2);         // CR LF is one character
    EXPECT_EQ(outputCharacterCount("", {}), 2);
    // The list is written compact with "/" escaped: [{"p":"a\/b"}] is 14 bytes.
    JSONArray calls{JSONObject{{"p", "a/b"}}};
    EXPECT_EQ(outputCharacterCount("xy", calls), 2 + 14);
    // "ü" is 2 bytes in the list, 1 character in the text.
    EXPECT_EQ(outputCharacterCount("ü", JSONArray{"ü"}), 1 + 6);
    // When the list cannot be written it adds nothing, leaving just the two characters of the
    // text.
    EXPECT_EQ(outputCharacterCount("ab", JSONArray{std::nan("")}), 2);
}

TEST(ServerSentEvents, MergeReplacesLeftMembers) {
    JSONObject left{{"index", 1}, {"id", "x"}};
    JSONObject right{{"id", "y"}, {"type", "function"}};
    // Members of the right object replace same-named ones from the left, and left-only members
    // stay.
    EXPECT_EQ(JSONValue(merged(left, right)), JSONValue(JSONObject{{"index", 1}, {"id", "y"}, {"type", "function"}}));
}

}  // namespace
