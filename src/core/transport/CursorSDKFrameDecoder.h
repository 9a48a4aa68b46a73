#pragma once
// Turns the agent service's frame payloads into text deltas and agent tool
// calls, accumulating both for the run's output. Request-context requests are
// skipped: the transport answers them.
//
// What one frame costs stays a small multiple of its size: adjacent text
// deltas of a frame come out as one event, and a frame's tool calls may hold
// kMaxToolCallValuesPerFrame calls and argument values together; from the first
// call beyond that on, the frame's calls are dropped like incomplete ones, without
// being decoded. The service sends one update per frame.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/CursorSDKHarness.h"
#include "model/AgentRecords.h"

namespace relayden {

struct CursorSDKFrameDecoder {
    static constexpr std::size_t kMaxToolCallValuesPerFrame = 8192;

    std::string text;
    std::vector<CursorToolCall> toolCalls;

    // Events of one envelope payload, in the order decoded (text and tool calls only).
    std::vector<CursorSDKStreamEvent> push(std::string_view payload);
    // A fresh decoder fed every complete envelope of a whole response body.
    static CursorSDKFrameDecoder decode(std::string_view body);
    CursorSDKOutput output(std::string agentID, std::string runID) const;

    bool operator==(const CursorSDKFrameDecoder&) const = default;

private:
    struct Frame;
    void decodeInteractionUpdate(std::string_view update, Frame& frame);
    void decodeExecServerMessage(std::string_view message, Frame& frame);
    static std::optional<CursorToolCall> decodeSDKToolCall(std::string_view toolCall, bool completed, Frame& frame);
};

// One decoder shared by threads (the transport's frame handler and the reader of the output).
class CursorSDKFrameDecoderBox {
public:
    std::vector<CursorSDKStreamEvent> push(std::string_view payload) {
        std::lock_guard lock(mutex_);
        return decoder_.push(payload);
    }
    CursorSDKOutput output(std::string agentID, std::string runID) const {
        std::lock_guard lock(mutex_);
        return decoder_.output(std::move(agentID), std::move(runID));
    }

private:
    mutable std::mutex mutex_;
    CursorSDKFrameDecoder decoder_;
};

}  // namespace relayden
