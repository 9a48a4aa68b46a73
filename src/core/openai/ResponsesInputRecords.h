#pragma once
// The conversation records of a Responses prompt: one or more lines per input
// item after "INPUT:". Their fixed words are a format the agent reads back.

#include <string>
#include <vector>

#include "model/OpenAIToolSpec.h"
#include "model/PreparedChatRequest.h"
#include "model/RememberedToolCalls.h"
#include "model/SDKToolCallMemory.h"
#include "support/JSONValue.h"

namespace relayden::OpenAICompatibility {

struct ResponsesInputAppendResult {
    bool appended = false;
    bool sawToolOutput = false;

    bool operator==(const ResponsesInputAppendResult&) const = default;
};

// Appends the records of an "input" value (nullptr: absent) to the prompt lines and
// remembers the function calls the input itself carries. toolCallMemory: the agent side
// of the calls handed out (nullptr: none). droppedCharacters (nullptr: every line is kept): the
// lines are only counted, and all but the last are let go item by item, their count added there
// (countAndDropLeadingLines).
ResponsesInputAppendResult appendResponsesInput(const JSONValue* input, std::vector<std::string>& lines,
                                                RememberedToolCalls& remembered,
                                                const std::vector<OpenAIToolSpec>& tools,
                                                const SDKToolCallMemoryStore* toolCallMemory,
                                                std::size_t* droppedCharacters = nullptr);

}  // namespace relayden::OpenAICompatibility
