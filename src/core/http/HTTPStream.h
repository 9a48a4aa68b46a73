#pragma once
// A streamed answer: the head the router chose and a queue of body pieces that
// a stream producer fills while the agent runs.
//
// Producers push each piece (one or more complete server-sent-event frames) with
// FrameQueue::push and never wait; they end the queue with close() or, on
// failure, with fail(error). The writer closes the queue once it has finished, so
// a producer whose client has gone away sees push() return false and may ignore it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "http/HTTPTypes.h"
#include "support/BlockingQueue.h"

namespace relayden {

using FrameQueue = BlockingQueue<std::string>;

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
