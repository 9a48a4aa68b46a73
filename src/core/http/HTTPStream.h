#pragma once
// A streamed answer: the head the router chose and a queue of body pieces that
// a stream producer fills while the agent runs.
//
// Producers push each piece (one or more complete server-sent-event frames) with
// FrameQueue::push; they end the queue with close() or, on failure, with
// fail(error). What waits for the writer is bounded: past a few MiB a push waits
// until the writer has taken the pieces, so a client that reads slowly slows the
// relay down and one that reads nothing holds no more than that. The writer
// closes the queue once it has finished, so a producer whose client has gone away
// sees push() return false and may ignore it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "http/HTTPTypes.h"
#include "support/BlockingQueue.h"

namespace relayden {

class FrameQueue : public BlockingQueue<std::string> {
public:
    static constexpr std::size_t defaultMostHeld = 4u << 20;
    explicit FrameQueue(std::size_t mostHeld = defaultMostHeld) : BlockingQueue(mostHeld) {}
};

struct HTTPStreamResponse {
    std::int64_t status = 200;
    HTTPHeaders headers;
    std::shared_ptr<FrameQueue> chunks;
    // Called once on the connection thread when the stream has ended, whole or cut short.
    std::function<void()> finished;

    // Status 200 with the event-stream headers.
    static HTTPStreamResponse eventStream(std::shared_ptr<FrameQueue> chunks);
};

using RoutedHTTPResponse = std::variant<HTTPResponse, HTTPStreamResponse>;

}  // namespace relayden
