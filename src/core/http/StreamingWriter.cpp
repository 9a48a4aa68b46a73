#include "http/StreamingWriter.h"

#include <cstdio>

#include "http/CORS.h"

namespace relayden {

HTTPStreamResponse HTTPStreamResponse::eventStream(std::shared_ptr<FrameQueue> chunks) {
    HTTPStreamResponse response;
    response.status = 200;
    response.headers = {{"Content-Type", "text/event-stream; charset=utf-8"},
                        {"Cache-Control", "no-cache, no-transform"},
                        {"X-Accel-Buffering", "no"}};
    response.chunks = std::move(chunks);
    return response;
}

void appendChunk(std::string& out, std::string_view bytes) {
    char size[24];
    int n = std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    out.append(size, static_cast<std::size_t>(n));
    out.append(bytes);
    out.append("\r\n");
}

std::string chunked(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 24);
    appendChunk(out, bytes);
    return out;
}

std::string streamHead(const HTTPStreamResponse& response) {
    HTTPHeaders headers = response.headers;
    headers["Transfer-Encoding"] = "chunked";
    headers["Connection"] = "close";
    mergeCORS(headers);
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + HTTPStatusText::text(response.status) + "\r\n";
    for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
    head += "\r\n";
    return head;
}

void sendStreaming(Connection& connection, HTTPStreamResponse& response,
                   const std::function<std::string(const std::exception_ptr&)>& streamEnd) {
    std::exception_ptr failure;
    bool clientGone = false;
    // Frames that are ready together leave in one send: the head with the first
    // ones, the last ones with the closing chunk or the error event.
    std::string batch = streamHead(response);
    try {
        for (bool first = true, ended = false; !ended; first = false) {
            auto ready = response.chunks->popReady(!first);
            ended = ready.ended;
            for (const auto& piece : ready.items)
                if (!piece.empty()) appendChunk(batch, piece);
            if (ended) batch += "0\r\n\r\n";
            if (batch.empty()) continue;
            if (!connection.sendAll(batch)) {
                clientGone = true;
                break;
            }
            batch.clear();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A client that is gone, or has taken nothing for the send time-out, is waited for no
    // longer: no closing event for it.
    if (failure && !clientGone) {
        std::string last = streamEnd ? streamEnd(failure) : std::string();
        if (!last.empty()) appendChunk(batch, last);
        batch += "0\r\n\r\n";
        connection.sendAll(batch);
    }
    // Later pieces of the producer are dropped from here on; free what is queued.
    response.chunks->close();
    try {
        while (response.chunks->pop()) {
        }
    } catch (...) {
    }
    if (response.finished) {
        auto finished = std::move(response.finished);
        response.finished = nullptr;
        finished();
    }
}

}  // namespace relayden
