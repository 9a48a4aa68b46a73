#include "http/StreamingWriter.h"

#include <cstdio>

#include "http/CORS.h"
#include "openai/OpenAIError.h"
#include "support/JSONWriter.h"

namespace relayden {

HTTPStreamResponse HTTPStreamResponse::eventStream(std::shared_ptr<FrameQueue> chunks,
                                                   std::shared_ptr<LocalAPIUsageBox> usage) {
    HTTPStreamResponse response;
    response.status = 200;
    response.headers = {{"Content-Type", "text/event-stream; charset=utf-8"},
                        {"Cache-Control", "no-cache, no-transform"},
                        {"X-Accel-Buffering", "no"}};
    response.chunks = std::move(chunks);
    response.usage = std::move(usage);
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

namespace {
// The "error" event frame: event line, data line with the compact error object, blank line.
std::string errorFrame(const std::exception_ptr& error) {
    auto body = JSONWriter::write(OpenAICompatibility::openAIError(error), JSONStyle::compact()).value_or("{}");
    return "event: error\ndata: " + body + "\n\n";
}
}  // namespace

void sendStreaming(Connection& connection, HTTPStreamResponse& response, const LocalAPIRequestObserver& observer) {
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
        if (connection.sendAll(chunked(errorFrame(failure)))) connection.sendAll("0\r\n\r\n");
    }
    // Later pieces of the producer are dropped from here on; free what is queued.
    response.chunks->close();
    try {
        while (response.chunks->pop()) {
        }
    } catch (...) {
    }
    if (response.observation && observer) {
        LocalAPIRequestEvent event;
        event.method = response.observation->method;
        event.path = response.observation->path;
        event.status = response.status;
        event.durationMilliseconds = LocalAPI::elapsedMilliseconds(response.observation->started);
        event.streaming = true;
        event.usage = response.usage ? response.usage->value() : std::nullopt;
        event.finishedAt = std::chrono::system_clock::now();
        observer(event);
    }
}

}  // namespace relayden
