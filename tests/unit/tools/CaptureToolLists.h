#pragma once
// Tool lists of the fixtures of this folder: a case's own "tools", or its "toolsFrom" capture.

#include <string>
#include <vector>

#include "support/JSONValue.h"
#include "tools/ClientTools.h"
#include "model/OpenAIToolSpec.h"
#include "unit/tools/ToolFixtureDriver.h"

namespace relayden::testing {

inline std::vector<OpenAIToolSpec> captureToolList(const std::string& file) { return toolsOfCapture(file); }

inline std::vector<OpenAIToolSpec> fixtureToolList(const JSONValue& testCase) {
    if (const std::string* capture = testCase.getString("toolsFrom")) return toolsOfCapture(*capture);
    return OpenAICompatibility::parseTools(testCase.get("tools"), false);
}

}  // namespace relayden::testing
