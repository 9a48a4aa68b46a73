/*
 * Decodes one envelope payload per push, reading top-level field 1 as an interaction update and
 * field 2 as an exec server message. Text deltas go both to the lasting text and to the push's
 * events. Tool calls are looked up in the CursorSDKToolSpec tables and decoded, then normalized
 * and filtered by isEmittable, and finally added to toolCalls and the events. A Frame lives for
 * one push only and carries that push's value budget, while text and toolCalls build up over every
 * push. decode runs a whole body through a fresh decoder.
 */
#include "transport/CursorSDKFrameDecoder.h"

#include <variant>

#include "transport/ConnectProto.h"
#include "transport/CursorSDKToolSpec.h"
#include "transport/Proto.h"

namespace relayden {

namespace {

// Field numbers of the service's messages.
constexpr std::int64_t kInteractionUpdate = 1;
constexpr std::int64_t kExecServerMessage = 2;
constexpr std::int64_t kTextDelta = 1;
constexpr std::int64_t kCompletedToolCallUpdate = 3;
constexpr std::int64_t kRequestContext = 10;

// Numbers 2, 3 and 7 are all read as tool-call updates; only 3 is handled as the completed kind.
bool isToolCallUpdate(std::int64_t number) { return number == 2 || number == 3 || number == 7; }

}  // namespace

// What one push has produced so far, and what its tool calls may still cost.
struct CursorSDKFrameDecoder::Frame {
    std::vector<CursorSDKStreamEvent> events;
    // Each push starts with a full budget, so a spent budget never carries into the next frame.
    std::size_t valueBudget = kMaxToolCallValuesPerFrame;

    // Adjacent deltas make one event, so a frame of countless empty deltas costs one.
    void addText(std::string_view delta) {
        // get_if gives null when the last event is a tool call, so text that follows a call starts
        // a new event.
        std::string* last = events.empty() ? nullptr : std::get_if<std::string>(&events.back().payload);
        if (last) {
            last->append(delta);
        } else {
            events.push_back(CursorSDKStreamEvent::text(std::string(delta)));
        }
    }

    // A call and its arguments' values come from the budget. The first call the
    // budget cannot pay for spends it: the frame's further calls are dropped
    // without being decoded.
    bool budgetSpent() const { return valueBudget == 0; }
    std::optional<CursorToolCall> toolCall(const CursorSDKToolSpec& spec, std::string_view argsBytes) {
        if (budgetSpent()) return std::nullopt;
        // The call itself costs one unit, and what decodeArgs leaves in budget becomes the new
        // budget. With valueBudget 1, the arguments get 0.
        std::size_t budget = valueBudget - 1;
        auto args = CursorSDKToolSpec::decodeArgs(spec.kind, argsBytes, budget);
        if (!args) {
            // A failure of any kind spends the whole budget, not only an overrun.
            valueBudget = 0;
            return std::nullopt;
        }
        valueBudget = budget;
        return CursorToolCall{spec.name, std::move(*args)};
    }
};

// The call inside a tool-call message: the first field that the interaction
// table knows decides. A completed call that already holds its result is not
// passed on.
std::optional<CursorToolCall> CursorSDKFrameDecoder::decodeSDKToolCall(std::string_view toolCall, bool completed,
                                                                       Frame& frame) {
    // The first field with bytes whose number the interaction table knows decides the result;
    // later fields are not tried, even when this one yields nothing.
    for (const auto& field : ProtoFields(toolCall)) {
        if (!field.bytes()) continue;
        const CursorSDKToolSpec* spec = CursorSDKToolSpec::interaction(field.number);
        if (!spec) continue;
        ProtoFields tool(*field.bytes());
        // A completed update that holds field 2 in the tool message is dropped.
        if (completed && Proto::hasField(tool, 2)) return std::nullopt;
        // Arguments are read from field 1; when it is missing, an empty view is decoded.
        auto call = frame.toolCall(*spec, Proto::dataField(tool, 1).value_or(std::string_view()));
        if (!call) return std::nullopt;
        *call = CursorSDKToolSpec::normalizedForOpenCode(*call);
        if (!CursorSDKToolSpec::isEmittable(*call)) return std::nullopt;
        return call;
    }
    return std::nullopt;
}

std::vector<CursorSDKStreamEvent> CursorSDKFrameDecoder::push(std::string_view payload) {
    Frame frame;
    for (const auto& field : ProtoFields(payload)) {
        if (!field.bytes()) continue;
        if (field.number == kExecServerMessage) {
            decodeExecServerMessage(*field.bytes(), frame);
        } else if (field.number == kInteractionUpdate) {
            decodeInteractionUpdate(*field.bytes(), frame);
        }
    }
    return std::move(frame.events);
}

void CursorSDKFrameDecoder::decodeInteractionUpdate(std::string_view update, Frame& frame) {
    for (const auto& field : ProtoFields(update)) {
        if (!field.bytes()) continue;
        if (isToolCallUpdate(field.number)) {
            // Once the budget is spent, later tool-call updates are skipped without being parsed.
            if (frame.budgetSpent()) continue;
            auto toolCall = Proto::dataField(ProtoFields(*field.bytes()), 2);
            if (!toolCall) continue;
            if (auto call = decodeSDKToolCall(*toolCall, field.number == kCompletedToolCallUpdate, frame)) {
                toolCalls.push_back(*call);
                frame.events.push_back(CursorSDKStreamEvent::toolCall(std::move(*call)));
            }
        } else if (field.number == kTextDelta) {
            if (auto delta = Proto::stringField(ProtoFields(*field.bytes()), 1)) {
                // text gathers across pushes, while addText covers only this push's events.
                text.append(*delta);
                frame.addText(*delta);
            }
        }
    }
}

void CursorSDKFrameDecoder::decodeExecServerMessage(std::string_view message, Frame& frame) {
    if (frame.budgetSpent()) return;
    ProtoFields fields(message);
    // A message that holds a request-context field is skipped whole.
    if (Proto::hasField(fields, kRequestContext)) return;
    for (const auto& field : fields) {
        if (!field.bytes()) continue;
        const CursorSDKToolSpec* spec = CursorSDKToolSpec::exec(field.number);
        if (!spec) continue;
        auto call = frame.toolCall(*spec, *field.bytes());
        if (!call) continue;
        // The toolCallId argument is removed before the call is normalized and emitted.
        call->arguments.erase("toolCallId");
        *call = CursorSDKToolSpec::normalizedForOpenCode(*call);
        if (!CursorSDKToolSpec::isEmittable(*call)) continue;
        toolCalls.push_back(*call);
        frame.events.push_back(CursorSDKStreamEvent::toolCall(std::move(*call)));
        // At most one exec call is emitted per message; a call that is not emittable lets the loop
        // try the next field.
        return;
    }
}

// Events are thrown away here and only the accumulated text and toolCalls are kept; a truncated
// trailing envelope is ignored.
CursorSDKFrameDecoder CursorSDKFrameDecoder::decode(std::string_view body) {
    CursorSDKFrameDecoder decoder;
    ConnectProto::forEachFrame(body, [&](std::string_view payload) { decoder.push(payload); });
    return decoder;
}

// text and toolCalls are copied, so the decoder can still be pushed to afterwards.
CursorSDKOutput CursorSDKFrameDecoder::output(std::string agentID, std::string runID) const {
    return CursorSDKOutput{text, toolCalls, std::move(agentID), std::move(runID)};
}

}  // namespace relayden
