#pragma once
// Turns the agent service's frame payloads into text deltas and agent tool
// calls, accumulating both for the run's output. Request-context requests are
// skipped: the transport answers them.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agent/CursorSDKHarness.h"
#include "model/AgentRecords.h"

namespace relayden {

struct CursorSDKFrameDecoder {
    std::string text;
    std::vector<CursorToolCall> toolCalls;

    // Events of one envelope payload, in the order decoded (text and tool calls only).
    std::vector<CursorSDKStreamEvent> push(std::string_view payload);
    // A fresh decoder fed every complete envelope of a whole response body.
    static CursorSDKFrameDecoder decode(std::string_view body);
    CursorSDKOutput output(std::string agentID, std::string runID) const;

    bool operator==(const CursorSDKFrameDecoder&) const = default;

private:
    void decodeInteractionUpdate(std::string_view update, std::vector<CursorSDKStreamEvent>& events);
    void decodeExecServerMessage(std::string_view message, std::vector<CursorSDKStreamEvent>& events);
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
