#include "openai/ResponseToolCallMemory.h"

#include "model/SDKToolCallMemory.h"
#include "tools/ToolCallEmission.h"
#include "tools/ToolResolution.h"
#include "tools/ToolVocabulary.h"

namespace relayden::OpenAICompatibility {

RememberedToolCalls responseToolCallMemory(std::string_view responseID, const PreparedChatRequest& prepared,
                                           const CursorSDKOutput& output) {
    RememberedToolCalls remembered;
    for (std::size_t index = 0; index < output.toolCalls.size(); ++index) {
        CursorToolCall call = normalizeSDKToolCall(output.toolCalls[index]);
        std::string clientName;
        JSONObject clientArguments;
        if (auto fitted = fittedToolCall(call, prepared.tools, prepared.toolContext)) {
            if (!fitted->fits) continue;
            clientArguments = std::move(fitted->arguments);
            clientName = fitted->tool->name;
        } else if (!prepared.tools.empty()) {
            continue;
        } else {
            clientName = call.name;
            clientArguments = call.arguments;
        }
        std::string canonical = canonicalToolName(call.name);
        std::string id = toolCallID(responseID, canonical, index);
        if (prepared.toolCallMemory) prepared.toolCallMemory->remember(id, canonical, call.arguments);
        remembered[id] = ResponseToolCallMemory{std::move(clientName), std::move(clientArguments), canonical,
                                                std::move(call.arguments)};
    }
    return remembered;
}

}  // namespace relayden::OpenAICompatibility
