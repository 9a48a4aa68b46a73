/*
 * Builds what the chat-completion tests share: a "read" client tool whose one required parameter
 * is a string path, agent calls that do or do not fit that tool, a streaming request that can
 * offer the tool, and helpers that cut an event-stream body into frames and parse one frame's
 * JSON.
 */
#include "testlib/ChatTestSupport.h"

#include <gtest/gtest.h>

#include "support/JSONReader.h"
#include "testlib/TestSupport.h"

namespace relayden::testing::chat {

OpenAIToolSpec readTool() {
    return OpenAIToolSpec{"read", "Read a file",
                          parse(R"({"type":"object","properties":{"path":{"type":"string"}},"required":["path"]})")};
}

CursorToolCall readCall(const std::string& path) { return CursorToolCall{"read", JSONObject{{"path", path}}}; }

CursorToolCall unmappableCall() { return CursorToolCall{"recordScreen", JSONObject{{"mode", "START_RECORDING"}}}; }

// promptCharacters is stored as given and is not counted from the fixed prompt text.
PreparedChatRequest prepared(bool withTools, std::int64_t promptCharacters, bool includeUsage) {
    PreparedChatRequest p;
    p.model = kModel;
    p.cursorModelID = kModel;
    p.prompt = "User: hello";
    p.stream = true;
    p.streamIncludeUsage = includeUsage;
    p.promptCharacters = promptCharacters;
    if (withTools) p.tools.push_back(readTool());
    return p;
}

// The JSON is whatever lies between the 6-byte "data: " prefix and the closing "\n\n". For
// example, "data: {}\n\n" is 10 bytes, and substr(6, 2) gives "{}".
JSONValue frameJSON(const std::string& frame) {
    EXPECT_EQ(frame.rfind("data: ", 0), 0u) << frame;
    EXPECT_GE(frame.size(), 8u);
    EXPECT_EQ(frame.substr(frame.size() - 2), "\n\n") << frame;
    auto json = frame.substr(6, frame.size() - 8);
    EXPECT_EQ(json.find('\n'), std::string::npos) << frame;
    return JSONReader::parse(json);
}

// Each frame keeps its "\n\n". A trailing piece without one is still returned as the last frame,
// so frameJSON fails the test on it. An empty body gives no frames.
std::vector<std::string> splitFrames(const std::string& body) {
    std::vector<std::string> frames;
    std::size_t start = 0;
    while (start < body.size()) {
        auto end = body.find("\n\n", start);
        if (end == std::string::npos) {
            frames.push_back(body.substr(start));
            break;
        }
        frames.push_back(body.substr(start, end + 2 - start));
        start = end + 2;
    }
    return frames;
}

}  // namespace relayden::testing::chat
