#pragma once
// Stream producers of /v1/completions and /v1/chat/completions. Each reads the
// agent's events on a thread of its own and appends server-sent-event frames
// to an unbounded queue that the streaming writer drains. Nothing cancels a
// producer: a client that goes away does not stop the agent run, the usage
// box is still filled and later frames are dropped by the closed queue.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "agent/CursorSDKHarness.h"
#include "http/HTTPStream.h"
#include "model/RelaydenSettings.h"
#include "model/PreparedChatRequest.h"
#include "server/LocalAPIUsage.h"

namespace relayden::StreamProducers {

struct StreamInputs {
    std::string id;
    std::int64_t created = 0;
    PreparedChatRequest prepared;
    RelaydenSettings settings;
    std::optional<std::string> authorization;
    std::shared_ptr<LocalAPIUsageBox> usage;
};

// The harness is asked for its event stream before these return; it need not
// outlive the call.
// The agent's event stream; a harness that throws instead of failing its queue
// still ends the stream with that error.
std::shared_ptr<CursorSDKEventQueue> startRun(const CursorSDKHarness& harness, const StreamInputs& in);

std::shared_ptr<FrameQueue> completionChunks(StreamInputs inputs, const CursorSDKHarness& harness);
std::shared_ptr<FrameQueue> chatCompletionChunks(StreamInputs inputs, const CursorSDKHarness& harness);

// One piece (when not empty), then the normal end.
std::shared_ptr<FrameQueue> singleChunkStream(std::string bytes);

}  // namespace relayden::StreamProducers
