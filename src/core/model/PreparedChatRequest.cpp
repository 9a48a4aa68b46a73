#include "model/PreparedChatRequest.h"

namespace relayden {

namespace {
// What was written: the room a prompt's writing set aside beyond it was never touched.
std::size_t heldBytes(const std::string& text) { return text.size(); }
std::size_t heldBytes(const std::optional<std::string>& text) { return text ? text->size() : 0; }
}  // namespace

std::size_t heldBytes(const PreparedChatRequest& prepared) {
    std::size_t bytes = sizeof prepared + heldBytes(prepared.model) + heldBytes(prepared.cursorModelID) +
                        heldBytes(prepared.prompt) + heldBytes(prepared.incrementalPrompt) +
                        heldBytes(prepared.sessionKey) + heldBytes(prepared.requestedSessionKey) +
                        heldBytes(prepared.previousResponseID) + heldBytes(prepared.responseInputItems);
    for (const auto& tool : prepared.tools) {
        bytes += sizeof tool + heldBytes(tool.name) + heldBytes(tool.description);
        // Twice: the schema, and what the mapping works out from it once the agent calls the tool.
        if (tool.parameters) bytes += 2 * heldBytes(*tool.parameters);
    }
    if (prepared.toolContext) bytes += heldBytes(prepared.toolContext->workingDirectory);
    return bytes;
}

}  // namespace relayden
