/*
 * Turns chat messages into prompt records in order: a tool message becomes a result record plus a
 * feedback record, and any other role becomes "ROLE: content". Each message's tool_calls are
 * transcribed and remembered by call id, so later tool results can be named. A TranscriptState
 * carried through the loop tracks the latest non-blank user text, the tool it asks for, and
 * whether a call made after it already did that work. RecordSink decides whether records become
 * lines or are written straight into the caller's prompt text. After the loop, the tool-results
 * closing sentence is added if any tool result was seen, and the required-local-tool hint is added
 * while the work is undone.
 */
#include "openai/ConversationTranscript.h"

#include "model/PreparedChatRequest.h"
#include "model/RememberedToolCalls.h"
#include "openai/PromptTexts.h"
#include "openai/RequestBodyHelpers.h"
#include "openai/RequiredLocalToolHints.h"
#include "openai/ToolCallTranscript.h"
#include "support/LooseJSON.h"
#include "support/Text.h"
#include "tools/ToolHints.h"
#include "tools/ToolResolution.h"
#include "tools/ToolResultFeedback.h"
#include "tools/WorkspaceMutation.h"

namespace relayden::OpenAICompatibility {

namespace {

struct TranscriptState {
    // The calls seen so far, by id. appendToolResult reads them to name results whose message
    // carries no name.
    RememberedToolCalls remembered;
    const SDKToolCallMemoryStore* toolCallMemory = nullptr;
    // A view of the message's own string, or of latestUserTextStorage when the content was rendered.
    std::string_view latestUserText;
    // Owns rendered user text, so latestUserText stays valid after the loop's local rendered
    // string is gone.
    std::string latestUserTextStorage;
    // The tool latestUserText names, once asked.
    std::optional<std::optional<std::string>> requestedTool;
    // Set once a call after the latest user text mutated the workspace or matched the requested
    // tool; it suppresses the closing hint.
    bool workDone = false;
    bool sawToolResult = false;
};

// Where a record goes: straight into the prompt's text while it is written (a large record is
// then never held as a line of its own and copied again), else as a line of its own. Written
// straight, the record is followed by an empty line in `lines`: the text goes on after a line
// feed only if more lines come (text + join(lines) is the prompt either way).
class RecordSink {
public:
    RecordSink(std::vector<std::string>& lines, std::string* written) : lines_(lines), written_(written) {}
    // In written mode each pending line is flushed into written with a line feed after it. The
    // empty line that end() left is flushed as a bare line feed, which separates consecutive
    // records.
    std::string& begin() {
        if (!written_) return lines_.emplace_back();
        for (const auto& line : lines_) {
            written_->append(line);
            written_->push_back('\n');
        }
        lines_.clear();
        return *written_;
    }
    void end() {
        if (written_) lines_.emplace_back();
    }

private:
    std::vector<std::string>& lines_;
    std::string* written_;
};

// Writes two sink records for one tool message. The first is the result as shown, labelled by name
// and call id. The second is the feedback built from the raw text. A repair hint, if any, follows
// as a plain line.
void appendToolResult(RecordSink& sink, std::vector<std::string>& lines, const JSONValue& message,
                      std::string_view text, std::string_view shown, TranscriptState& state,
                      const std::vector<OpenAIToolSpec>& tools, const std::optional<ToolCallContext>& context) {
    // A missing tool_call_id becomes empty, which leaves the id out of the label and matches no
    // remembered call by a real id.
    auto callIDValue = message.getString("tool_call_id");
    std::string callID = callIDValue ? *callIDValue : std::string();
    std::string name;
    // A name given on the message wins; otherwise the remembered call with this id supplies it;
    // otherwise the name stays empty.
    if (auto given = message.getString("name"))
        name = *given;
    else if (auto it = state.remembered.find(callID); it != state.remembered.end())
        name = it->second.name;

    std::string label;
    if (!name.empty()) label = "name=" + name;
    // For example, name "read" and id "c1" give "(name=read tool_call_id=c1)". With neither, the
    // record has no parenthesis at all.
    if (!callID.empty()) {
        if (!label.empty()) label.push_back(' ');
        label += "tool_call_id=" + callID;
    }
    // The record shows the placeholder for empty content, but the feedback and the hint are given
    // the raw text.
    std::string& record = sink.begin();
    record += PromptTexts::toolResultRecord;
    if (!label.empty()) record += " (" + label + ")";
    record += ": ";
    record.append(shown);
    sink.end();

    std::string& feedback = sink.begin();
    feedback += PromptTexts::localToolResultPrefix;
    appendToolResultFeedback(feedback, callID, name, text, state.remembered, tools, state.toolCallMemory);
    sink.end();
    // The hint goes onto lines directly. In written mode, lines already ends with end()'s empty
    // line, so the hint follows as its own line.
    if (auto hint = toolResultRepairHint(callID, name, text, state.remembered, tools, context, state.toolCallMemory))
        lines.push_back(std::move(*hint));
    state.sawToolResult = true;
}


// Did one of these calls, made after the latest user text, already do what it asked?
bool callsDidTheWork(const JSONArray& toolCalls, const std::optional<std::string>& requested,
                     const std::vector<OpenAIToolSpec>& tools) {
    // The first call that mutates the workspace, or that matches the requested client tool when
    // one was named, answers yes. Calls without a function object or a name are skipped.
    for (const auto& call : toolCalls) {
        const JSONValue* function = call.get("function");
        if (!function || !function->isObject()) continue;
        auto name = LooseJSON::trimmedScalarText(function->get("name"));
        if (!name) continue;
        JSONObject arguments = jsonArguments(function->get("arguments"));
        if (isWorkspaceMutationToolCall(*name, arguments, tools)) return true;
        if (requested && toolCallMatchesClientTool(*name, arguments, *requested, tools)) return true;
    }
    return false;
}

}  // namespace

// Uses a requirement of its own, built from tools, and keeps every line because there is no
// written text.
void appendConversationTranscript(std::vector<std::string>& lines, std::span<const JSONValue> messages,
                                  const std::vector<OpenAIToolSpec>& tools,
                                  const std::optional<ToolCallContext>& context,
                                  const SDKToolCallMemoryStore* toolCallMemory) {
    LocalToolRequirement requirement(tools);
    appendConversationTranscript(lines, messages, tools, context, toolCallMemory, requirement);
}

void appendConversationTranscript(std::vector<std::string>& lines, std::span<const JSONValue> messages,
                                  const std::vector<OpenAIToolSpec>& tools,
                                  const std::optional<ToolCallContext>& context,
                                  const SDKToolCallMemoryStore* toolCallMemory, LocalToolRequirement& requirement,
                                  std::string* written) {
    TranscriptState state;
    state.toolCallMemory = toolCallMemory;
    RecordSink sink(lines, written);
    for (const auto& message : messages) {
        // The lines made by the previous message are moved into written before this one starts, so
        // the conversation is not held both as lines and as text.
        if (written) moveLeadingLinesInto(*written, lines);
        const std::string role = messageRole(message);
        // A string content is read in place: tool results run to megabytes.
        const JSONValue* content = message.get("content");
        std::string rendered;
        // Only non-string content is rendered by contentText. A string is viewed in place, so text
        // points either into the message or into rendered.
        const std::string* direct = content ? content->stringValue() : nullptr;
        if (!direct) rendered = contentText(content, role);
        const std::string_view text = direct ? std::string_view(*direct) : std::string_view(rendered);
        // An empty text is shown as the placeholder, while text itself stays empty for the blank
        // checks below.
        const std::string_view shown = text.empty() ? std::string_view(PromptTexts::emptyContent) : text;

        if (role == "tool") {
            appendToolResult(sink, lines, message, text, shown, state, tools, context);
        } else {
            std::string& record = sink.begin();
            // In written mode the record is the whole growing prompt, so only a fresh line is
            // reserved. For example, "user" with 5 characters reserves 4 + 2 + 5 = 11.
            if (!written) record.reserve(role.size() + 2 + shown.size());
            record += text::upper(role);
            record += ": ";
            record.append(shown);
            sink.end();
            // Only non-blank user text replaces latestUserText; other roles and blank user
            // messages leave the earlier one in force. A new one forgets the requested tool and
            // any work done, because only calls after it count.
            if (role == "user" && !text::isBlank(text)) {
                if (direct) {
                    state.latestUserText = text;
                } else {
                    // Moved into the state so the view outlives this iteration.
                    state.latestUserTextStorage = std::move(rendered);
                    state.latestUserText = state.latestUserTextStorage;
                }
                state.requestedTool.reset();
                state.workDone = false;
            }
        }

        const JSONArray* toolCalls = message.getArray("tool_calls");
        // Messages without tool_calls, or with any non-object entry, add no call transcript and
        // are not checked for work.
        if (!toolCalls || !LooseJSON::allObjects(*toolCalls)) continue;
        // The call transcript bypasses the sink; the next message's flush carries it into written.
        appendToolCallTranscript(lines, role, *toolCalls);
        rememberToolCalls(*toolCalls, state.remembered, state.toolCallMemory);
        // With no user text yet, or an empty call list, there is nothing to compare against.
        if (state.latestUserText.empty() || toolCalls->empty()) continue;
        // Asked lazily, on the first calls after a user text, then reused.
        if (!state.requestedTool) state.requestedTool = requirement.requestedTool(state.latestUserText);
        if (callsDidTheWork(*toolCalls, *state.requestedTool, tools)) state.workDone = true;
    }

    if (state.sawToolResult) {
        lines.emplace_back();
        lines.emplace_back(PromptTexts::toolResultsClosing);
    }
    // The hint is given only when the latest user text meets the requirement and no call after it
    // already did the work.
    if (!state.workDone && requirement(state.latestUserText))
        appendRequiredLocalToolHintForTool(lines, tools, requirement.requestedTool(state.latestUserText));
}

}  // namespace relayden::OpenAICompatibility
