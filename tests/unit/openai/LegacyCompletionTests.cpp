/*
 * Tests legacy completions. prepareCompletionRequest wraps the prompt text in a fixed preamble,
 * adds options, and sets model and stream fields without tools or an incremental prompt.
 * completionPromptText flattens prompt values.
 */
#include <gtest/gtest.h>

#include "openai/RequestBodyHelpers.h"

#include "model/RelaydenError.h"
#include "openai/LegacyCompletionRequest.h"
#include "support/JSONReader.h"

using namespace relayden;
using namespace relayden::OpenAICompatibility;

namespace {

const std::string preamble =
    "You are running through a local Cursor SDK-compatible harness.\n"
    "Respond to the following legacy completions prompt as plain assistant text.\n"
    "When starting a dev server or other long-running watcher, start it in the background with output redirected "
    "and return immediately.\n"
    "\n"
    "PROMPT:\n";

TEST(LegacyCompletion, PreparesThePrompt) {
    auto prepared = prepareCompletionRequest(
        R"({"model":"composer-2.5","prompt":"Say this is a test","stream":true,"stream_options":{"include_usage":true},"temperature":0})");
    // Options follow the prompt after a blank line.
    EXPECT_EQ(prepared.prompt, preamble + "Say this is a test\n\nREQUEST OPTIONS:\ntemperature: 0");
    EXPECT_EQ(prepared.model, "composer-2.5");
    EXPECT_EQ(prepared.cursorModelID, "composer-2.5");
    EXPECT_TRUE(prepared.stream);
    EXPECT_TRUE(prepared.streamIncludeUsage);
    // promptCharacters equals the byte size here; the prompt is plain ASCII.
    EXPECT_EQ(prepared.promptCharacters, static_cast<std::int64_t>(prepared.prompt.size()));
    EXPECT_TRUE(prepared.tools.empty());
    EXPECT_FALSE(prepared.toolContext);
    EXPECT_FALSE(prepared.incrementalPrompt);
    EXPECT_FALSE(prepared.storeResponse);
    EXPECT_FALSE(prepared.sessionKey);
}

TEST(LegacyCompletion, PromptValues) {
    struct Case {
        const char* prompt;
        std::string text;
    };
    // null becomes "[empty]" and arrays are joined with blank lines. Nested arrays are flattened
    // in order, and numbers are written as text.
    std::vector<Case> cases = {
        {"null", "[empty]"},
        {R"(["first","second"])", "first\n\nsecond"},
        {"[]", ""},
        {"[1, 2.5, null]", "1\n\n2.5\n\n[empty]"},
        {R"([["a","b"],"c"])", "a\n\nb\n\nc"},
        {"7", "7"},
        {"\"\"", ""},
    };
    for (const auto& c : cases) {
        // Scalars are allowed at the top level so bare values such as 7 can be parsed.
        JSONValue v = JSONReader::parse(c.prompt, {.allowScalarTopLevel = true});
        EXPECT_EQ(completionPromptText(v), c.text) << c.prompt;
    }
    // With no option fields, no options block follows the prompt.
    EXPECT_EQ(prepareCompletionRequest(R"({"prompt":null})").prompt, preamble + "[empty]");
    // Nesting as deep as the reader allows is rendered, not a crash.
    std::string deep = std::string(500, '[') + "\"x\"" + std::string(500, ']');
    // A prompt nested 500 arrays deep flattens to "x".
    EXPECT_EQ(prepareCompletionRequest(R"({"prompt":)" + deep + "}").prompt, preamble + "x");
}

TEST(LegacyCompletion, Failures) {
    try {
        // A missing prompt is reported before the unknown model is.
        prepareCompletionRequest(R"({"model":"no-such-model"})");
        FAIL();
    } catch (const RelaydenError& e) {
        EXPECT_STREQ(e.what(), "prompt is required.");
    }
    EXPECT_THROW(prepareCompletionRequest(R"({"model":"no-such-model","prompt":"x"})"), RelaydenError);
    // An empty body fails as a RelaydenError; non-JSON text fails with the distinct
    // RequestBodyNotJSON type.
    EXPECT_THROW(prepareCompletionRequest(""), RelaydenError);
    EXPECT_THROW(prepareCompletionRequest("nope"), RequestBodyNotJSON);
    // "stream" must be a boolean (or 0/1) to count.
    EXPECT_FALSE(prepareCompletionRequest(R"({"prompt":"x","stream":"true"})").stream);
}

}  // namespace
