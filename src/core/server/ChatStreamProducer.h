#pragma once
// Stream producers of /v1/completions and /v1/chat/completions. Each turns the
// agent's events into server-sent-event frames on the thread that hands the
// events over, and appends them to an unbounded queue that the streaming writer
// drains. Nothing cancels a producer: a client that goes away does not stop the
// agent run, the usage box is still filled and later frames are dropped by the
// closed queue.

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "agent/CursorSDKHarness.h"
#include "http/HTTPStream.h"
#include "model/RelaydenSettings.h"
#include "model/PreparedChatRequest.h"
#include "server/LocalAPIUsage.h"
#include "tools/RequiredArguments.h"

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

// Has a Relay, made from the inputs, take each event as it is pushed (event(e, out))
// and the normal end (finish(out)), then closes `out`; an error of the agent or the
// relay ends `out` with it at once: no final text, no finish, no usage.
template <typename Relay, typename Inputs>
void relayAsPushed(CursorSDKEventQueue& events, std::shared_ptr<FrameQueue> out, Inputs inputs) {
    struct State {
        State(Inputs i, std::shared_ptr<FrameQueue> o) : in(std::move(i)), relay(in), out(std::move(o)) {}
        Inputs in;
        Relay relay;  // refers to `in`
        std::shared_ptr<FrameQueue> out;
        bool failed = false;
        // The values synthesised for the answer's calls, on whichever thread delivers.
        OpenAICompatibility::SynthesisAllowance synthesis;
    };
    auto state = std::make_shared<State>(std::move(inputs), std::move(out));
    events.deliverTo(
        [state](CursorSDKStreamEvent&& event) {
            if (state->failed) return;
            OpenAICompatibility::SynthesisAllowance::Scope synthesis(state->synthesis);
            try {
                state->relay.event(event, *state->out);
            } catch (...) {
                state->failed = true;
                state->out->fail(std::current_exception());
            }
        },
        [state](std::exception_ptr error) {
            if (state->failed) return;
            OpenAICompatibility::SynthesisAllowance::Scope synthesis(state->synthesis);
            try {
                if (error) std::rethrow_exception(error);
                state->relay.finish(*state->out);
                state->out->close();
            } catch (...) {
                state->out->fail(std::current_exception());
            }
        });
}

std::shared_ptr<FrameQueue> completionChunks(StreamInputs inputs, const CursorSDKHarness& harness);
std::shared_ptr<FrameQueue> chatCompletionChunks(StreamInputs inputs, const CursorSDKHarness& harness);

// One piece (when not empty), then the normal end.
std::shared_ptr<FrameQueue> singleChunkStream(std::string bytes);

}  // namespace relayden::StreamProducers
