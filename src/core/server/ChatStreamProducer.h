#pragma once
// Stream producers of /v1/completions and /v1/chat/completions. Each turns the
// agent's events into server-sent-event frames on the thread that hands the
// events over, and appends them to a queue that the streaming writer drains.
// Nothing cancels the agent run: a writer that stops reading leaves the producer
// to fill the usage box, its later frames dropped by the closed queue. But once
// the request's client has gone the producer relays nothing more: it maps no
// call and stores nothing, as a whole answer whose client left.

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
#include "tools/RequestBounds.h"

namespace relayden::StreamProducers {

struct StreamInputs {
    std::string id;
    std::int64_t created = 0;
    // Shared with the run rather than copied: the prompts may be tens of MB.
    std::shared_ptr<const PreparedChatRequest> prepared;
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
// relay ends `out` with it at once: no final text, no finish, no usage. Both run
// within the bounds of the request being routed on the calling thread (their own
// outside one), and not at all once its client has gone.
template <typename Relay, typename Inputs>
void relayAsPushed(CursorSDKEventQueue& events, std::shared_ptr<FrameQueue> out, Inputs inputs) {
    struct State {
        State(Inputs i, std::shared_ptr<FrameQueue> o, std::shared_ptr<OpenAICompatibility::RequestBounds> b)
            : in(std::move(i)), relay(in), out(std::move(o)),
              bounds(b ? std::move(b) : std::make_shared<OpenAICompatibility::RequestBounds>()) {}
        Inputs in;
        Relay relay;  // refers to `in`
        std::shared_ptr<FrameQueue> out;
        std::shared_ptr<OpenAICompatibility::RequestBounds> bounds;
        bool failed = false;

        // A reader that stops reading (out closed) still leaves the usage and stored state to
        // fill; a client that has gone leaves nothing to do.
        bool relaying() const { return !failed && !bounds->clientGone(); }
    };
    auto state = std::make_shared<State>(std::move(inputs), std::move(out), OpenAICompatibility::RequestBounds::current());
    events.deliverTo(
        [state](CursorSDKStreamEvent&& event) {
            if (!state->relaying()) return;
            OpenAICompatibility::RequestBounds::Scope bounded(state->bounds.get());
            try {
                state->relay.event(event, *state->out);
            } catch (...) {
                state->failed = true;
                state->out->fail(std::current_exception());
            }
        },
        [state](std::exception_ptr error) {
            if (!state->relaying()) return;
            OpenAICompatibility::RequestBounds::Scope bounded(state->bounds.get());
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
