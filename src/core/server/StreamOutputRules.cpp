#include "server/StreamOutputRules.h"

#include "server/RouteTable.h"
#include "support/Text.h"
#include "support/WordSearch.h"

namespace relayden::StreamProducers {

CursorSDKOutput resolvedOutput(const std::optional<CursorSDKOutput>& finalOutput, const std::string& emittedText,
                               const std::vector<CursorToolCall>& emittedToolCalls) {
    CursorSDKOutput out = finalOutput ? *finalOutput : CursorSDKOutput{emittedText, emittedToolCalls, "", ""};
    if (out.text.empty()) out.text = emittedText;
    if (out.toolCalls.empty() && !emittedToolCalls.empty()) out.toolCalls = emittedToolCalls;
    reserveWork(heldBytes(out));
    return out;
}

bool shouldWithholdText(const PreparedChatRequest& prepared) {
    if (prepared.tools.empty()) return false;
    if (text::contains(prepared.prompt, "LOCAL TOOL REQUIRED FOR THE LATEST USER REQUEST")) return true;
    // A request to run something: a run verb with a run object at most 120 characters after it,
    // whole words in any case.
    static const text::WholeWords words = {{"run", "execute", "start", "launch"},
                                           {"command", "shell", "terminal", "server"}};
    text::WordFollowedBy commandRequest(1, 2, 120);
    words.scan(prepared.prompt, text::WordCase::caseless, [&](const text::WordHit& hit) {
        commandRequest.see(hit);
        return !commandRequest.found();
    });
    return commandRequest.found();
}

std::string owedFinalText(std::string_view resolvedText, std::string_view emittedText, bool withheld) {
    if (withheld) return std::string(resolvedText);
    // Usually the stream gave it all, or the final text goes on from where it ended (at the end of
    // one of its characters): nothing to count then.
    if (resolvedText == emittedText) return {};
    if (resolvedText.size() > emittedText.size() && text::startsWith(resolvedText, emittedText) &&
        text::isGraphemeBoundary(resolvedText, emittedText.size()))
        return std::string(resolvedText.substr(emittedText.size()));
    const auto emittedCount = text::graphemeCount(emittedText);
    if (text::graphemeCount(resolvedText) <= emittedCount) return {};
    const auto head = text::graphemePrefix(resolvedText, emittedCount);
    if (!text::canonicalEquals(head, emittedText)) return {};
    return std::string(resolvedText.substr(head.size()));
}

}  // namespace relayden::StreamProducers
