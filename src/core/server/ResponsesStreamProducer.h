#pragma once
// Stream producer of /v1/responses. Takes the agent's events on the thread that
// hands them over, keeps the output indexes of the Responses event model, and when the
// run has ended stores the response state before "response.completed" goes
// out, so a follow-up request sent the moment that event is read finds it.

#include <memory>
#include <vector>

#include "agent/CursorSDKHarness.h"
#include "server/ChatStreamProducer.h"
#include "server/LocalResponseSessionStore.h"
#include "server/ResponseContext.h"
#include "support/JSONValue.h"

namespace relayden::StreamProducers {

struct ResponseStreamInputs {
    StreamInputs stream;
    // The context of the response this one continues (empty for none); this response's
    // context adds its own input items (the prepared request's) and its output items.
    ResponseContext continued;
    // Keeps the response continued in the store until the stream is done.
    LocalResponseSessionStore::Reading reading;
    std::shared_ptr<LocalResponseSessionStore> store;
};

// The harness is asked for its event stream before this returns; it need not
// outlive the call. The store is written when the run has ended successfully.
std::shared_ptr<FrameQueue> responseChunks(ResponseStreamInputs inputs, const CursorSDKHarness& harness);

// The producer's work on the calling thread: reads events to their end, appends
// frames, stores the state, fills the usage box. Throws the agent's error.
void relayResponse(const ResponseStreamInputs& in, CursorSDKEventQueue& events, FrameQueue& out);

}  // namespace relayden::StreamProducers
