#pragma once
// Shared by the Responses tests: a client tool that agent shell calls map
// onto, and a reader of server-sent-event frames.

#include <string>
#include <string_view>
#include <vector>

#include "model/AgentRecords.h"
#include "model/PreparedChatRequest.h"
#include "support/JSONReader.h"
#include "support/JSONValue.h"
#include "support/Text.h"

namespace relayden::testing::responses {

inline OpenAIToolSpec bashTool() {
    return OpenAIToolSpec{"bash", std::string("Run a command"),
                          JSONReader::parse(R"({"type":"object","properties":{"command":{"type":"string"}},
                                                 "required":["command"]})")};
}

inline CursorToolCall shellCall(const char* command) { return CursorToolCall{"shell", JSONObject{{"command", command}}}; }
// A call that no client tool can carry.
inline CursorToolCall unmappableCall() { return CursorToolCall{"frobnicate", JSONObject{{"level", 3}}}; }

inline PreparedChatRequest preparedWith(std::vector<OpenAIToolSpec> tools, std::int64_t promptCharacters = 40) {
    PreparedChatRequest p;
    p.model = "composer-2.5";
    p.cursorModelID = "composer-2.5";
    p.prompt = "prompt";
    p.promptCharacters = promptCharacters;
    p.tools = std::move(tools);
    p.storeResponse = true;
    return p;
}

struct Frame {
    std::string event;
    JSONValue data;
};

// "event: NAME\ndata: JSON\n\n" frames, in order; a frame without an event line has event "".
inline std::vector<Frame> readFrames(std::string_view body) {
    std::vector<Frame> frames;
    for (auto block : text::components(body, "\n\n")) {
        if (block.empty()) continue;
        Frame f;
        for (auto line : text::components(block, "\n")) {
            if (text::startsWith(line, "event: ")) f.event = std::string(line.substr(7));
            if (text::startsWith(line, "data: ")) f.data = JSONReader::parse(line.substr(6));
        }
        frames.push_back(std::move(f));
    }
    return frames;
}

inline std::vector<std::string> eventNames(const std::vector<Frame>& frames) {
    std::vector<std::string> names;
    for (const auto& f : frames) names.push_back(f.event);
    return names;
}

}  // namespace relayden::testing::responses
