#include "transport/CursorSDKFrameDecoder.h"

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

bool isToolCallUpdate(std::int64_t number) { return number == 2 || number == 3 || number == 7; }

// The call inside a tool-call message: the first field that the interaction
// table knows decides. A completed call that already holds its result is not
// passed on.
std::optional<CursorToolCall> decodeSDKToolCall(std::string_view toolCall, bool completed) {
    for (const auto& field : Proto::decodeFieldViews(toolCall)) {
        if (!field.bytes()) continue;
        const CursorSDKToolSpec* spec = CursorSDKToolSpec::interaction(field.number);
        if (!spec) continue;
        auto tool = Proto::decodeFieldViews(*field.bytes());
        if (completed && Proto::hasField(tool, 2)) return std::nullopt;
        auto argsBytes = Proto::dataField(tool, 1);
        JSONObject args = argsBytes ? CursorSDKToolSpec::decodeArgs(spec->kind, *argsBytes) : JSONObject();
        auto call = CursorSDKToolSpec::normalizedForOpenCode(CursorToolCall{spec->name, std::move(args)});
        if (!CursorSDKToolSpec::isEmittable(call)) return std::nullopt;
        return call;
    }
    return std::nullopt;
}

}  // namespace

std::vector<CursorSDKStreamEvent> CursorSDKFrameDecoder::push(std::string_view payload) {
    std::vector<CursorSDKStreamEvent> events;
    for (const auto& field : Proto::decodeFieldViews(payload)) {
        if (!field.bytes()) continue;
        if (field.number == kExecServerMessage) {
            decodeExecServerMessage(*field.bytes(), events);
        } else if (field.number == kInteractionUpdate) {
            decodeInteractionUpdate(*field.bytes(), events);
        }
    }
    return events;
}

void CursorSDKFrameDecoder::decodeInteractionUpdate(std::string_view update,
                                                    std::vector<CursorSDKStreamEvent>& events) {
    for (const auto& field : Proto::decodeFieldViews(update)) {
        if (!field.bytes()) continue;
        if (isToolCallUpdate(field.number)) {
            auto toolCall = Proto::dataField(Proto::decodeFieldViews(*field.bytes()), 2);
            if (!toolCall) continue;
            if (auto call = decodeSDKToolCall(*toolCall, field.number == kCompletedToolCallUpdate)) {
                toolCalls.push_back(*call);
                events.push_back(CursorSDKStreamEvent::toolCall(std::move(*call)));
            }
        } else if (field.number == kTextDelta) {
            if (auto delta = Proto::stringField(Proto::decodeFieldViews(*field.bytes()), 1)) {
                text.append(*delta);
                events.push_back(CursorSDKStreamEvent::text(std::string(*delta)));
            }
        }
    }
}

void CursorSDKFrameDecoder::decodeExecServerMessage(std::string_view message,
                                                    std::vector<CursorSDKStreamEvent>& events) {
    auto fields = Proto::decodeFieldViews(message);
    if (Proto::hasField(fields, kRequestContext)) return;
    for (const auto& field : fields) {
        if (!field.bytes()) continue;
        const CursorSDKToolSpec* spec = CursorSDKToolSpec::exec(field.number);
        if (!spec) continue;
        JSONObject args = CursorSDKToolSpec::decodeArgs(spec->kind, *field.bytes());
        args.erase("toolCallId");
        auto call = CursorSDKToolSpec::normalizedForOpenCode(CursorToolCall{spec->name, std::move(args)});
        if (!CursorSDKToolSpec::isEmittable(call)) continue;
        toolCalls.push_back(call);
        events.push_back(CursorSDKStreamEvent::toolCall(std::move(call)));
        return;
    }
}

CursorSDKFrameDecoder CursorSDKFrameDecoder::decode(std::string_view body) {
    CursorSDKFrameDecoder decoder;
    for (const auto& payload : ConnectProto::frames(body)) decoder.push(payload);
    return decoder;
}

CursorSDKOutput CursorSDKFrameDecoder::output(std::string agentID, std::string runID) const {
    return CursorSDKOutput{text, toolCalls, std::move(agentID), std::move(runID)};
}

}  // namespace relayden
