#pragma once
// The client tool lists of the captured requests, and tool lists written in fixtures.

#include <string>
#include <vector>

#include "support/JSONValue.h"
#include "support/lib/TestSupport.h"
#include "tools/ClientTools.h"
#include "tools/OpenAIToolSpec.h"

namespace relayden::testing {

// The tools of the first request of a capture file that carries any.
inline std::vector<OpenAIToolSpec> captureToolList(const std::string& file) {
    for (const auto& request : readCapture(file)) {
        const JSONValue* body = request.get("body");
        const JSONValue* tools = body ? body->get("tools") : nullptr;
        auto parsed = OpenAICompatibility::parseTools(tools, false);
        if (!parsed.empty()) return parsed;
    }
    return {};
}

// Every capture file whose requests carry tools, in name order.
inline std::vector<std::string> captureFilesWithTools() {
    return {"ai-sdk.jsonl",  "cline-default.jsonl", "cline.jsonl",   "codex.jsonl",
            "continue.jsonl", "kilo.jsonl",          "openai-sdk.jsonl", "opencode-responses.jsonl",
            "opencode.jsonl", "pi-responses.jsonl",  "pi.jsonl"};
}

// A fixture case's "tools" list ({name, description?, parameters?} entries), or its "toolsFrom" capture.
inline std::vector<OpenAIToolSpec> fixtureToolList(const JSONValue& testCase) {
    if (const std::string* capture = testCase.getString("toolsFrom")) return captureToolList(*capture);
    return OpenAICompatibility::parseTools(testCase.get("tools"), false);
}

}  // namespace relayden::testing
