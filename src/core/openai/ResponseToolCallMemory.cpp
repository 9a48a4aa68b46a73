/*
 * Turns a finished output's tool calls into the memory the next turn reads. Each call is
 * normalised and mapped to a client tool, then given an id built from the response id, its
 * canonical name and its position. It is recorded in the returned map and, when the request has
 * one, in its shared tool-call memory.
 */
#include "openai/ResponseToolCallMemory.h"

#include "model/SDKToolCallMemory.h"
#include "tools/ToolCallEmission.h"
#include "tools/ToolVocabulary.h"

namespace relayden::OpenAICompatibility {

RememberedToolCalls responseToolCallMemory(std::string_view responseID, const PreparedChatRequest& prepared,
                                           const CursorSDKOutput& output) {
    RememberedToolCalls remembered;
    for (std::size_t index = 0; index < output.toolCalls.size(); ++index) {
        CursorToolCall call = normalizeSDKToolCall(output.toolCalls[index]);
        auto client = clientToolCall(call, prepared.tools, prepared.toolContext);
        // Calls with no client mapping are skipped, but the index still advances, so ids keep the
        // agent's positions.
        if (!client) continue;
        std::string canonical = canonicalToolName(call.name);
        std::string id = toolCallID(responseID, canonical, index);
        if (prepared.toolCallMemory) prepared.toolCallMemory->remember(id, canonical, call.arguments);
        remembered[id] = ResponseToolCallMemory{std::move(client->name), std::move(client->arguments), canonical,
                                                std::move(call.arguments)};
    }
    return remembered;
}

}  // namespace relayden::OpenAICompatibility
