#include "http/StreamingWriter.h"

#include <cstdio>

#include <stdexcept>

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

std::string chunked(std::string_view bytes) {
    char size[24];
    int n = std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    std::string out;
    out.reserve(static_cast<std::size_t>(n) + bytes.size() + 2);
    out.append(size, static_cast<std::size_t>(n));
    out.append(bytes);
    out.append("\r\n");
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
    if (!connection.sendAll(streamHead(response))) {
        failure = std::make_exception_ptr(std::runtime_error("The client closed the connection."));
    } else {
        try {
            while (auto piece = response.chunks->pop()) {
                if (piece->empty()) continue;
                if (!connection.sendAll(chunked(*piece))) {
                    failure = std::make_exception_ptr(std::runtime_error("The client closed the connection."));
                    break;
                }
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure && !connection.sendAll("0\r\n\r\n"))
            failure = std::make_exception_ptr(std::runtime_error("The client closed the connection."));
    }
    if (failure) {
        std::string last = streamEnd ? streamEnd(failure) : std::string();
        if (last.empty() || connection.sendAll(chunked(last))) connection.sendAll("0\r\n\r\n");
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
