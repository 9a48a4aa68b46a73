#include "openai/ResponseToolCallMemory.h"

#include "model/SDKToolCallMemory.h"
#include "tools/ArgumentNormalization.h"
#include "tools/SchemaEvaluator.h"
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
        if (auto tool = resolveToolSpec(call.name, call.arguments, prepared.tools, prepared.toolContext)) {
            clientArguments = normalizeArguments(call.arguments, call.name, *tool, 0, prepared.toolContext);
            if (!toolArgumentsSatisfySchema(clientArguments, *tool)) continue;
            clientName = tool->name;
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
