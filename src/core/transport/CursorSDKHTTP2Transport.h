#pragma once
// One streaming call to the agent service over HTTP/2 with Connect framing.
// The first envelope goes up and the upload stays open; the service's request
// for the client's context is answered on that upload, which then ends; every
// other frame payload goes to the caller's handler as it arrives, and the call
// ends early at the first tool call or end marker.
//
// All calls of one transport run on its one worker thread (libcurl's multi
// interface) and share one connection per host. TLS certificates are always
// verified; no proxy is used unless one is configured here; nothing of the
// request (headers, token) is logged or put into an error text.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace relayden {

struct CursorSDKHTTPRequest {
    std::string url;  // https only
    std::string method = "POST";
    std::vector<std::pair<std::string, std::string>> headers;
};

struct CursorSDKHTTP2TransportConfig {
    // Longest wait for further response data, and longest whole call.
    std::chrono::milliseconds requestTimeout{180000};
    std::chrono::milliseconds resourceTimeout{180000};
    // The response body is held in memory for the result; a larger one fails the call.
    std::size_t maxResponseBytes = 64u << 20;
    std::size_t maxFrameLength = 16u << 20;
    // Extra certificate authorities (a PEM file) in place of the system's; empty: the system's.
    std::string caFile;
    // A proxy configured for the application; empty: none, whatever the environment says.
    std::string proxy;
};

using CursorSDKFrameHandler = std::function<void(std::string_view payload)>;

class CursorSDKHTTP2Transport {
public:
    explicit CursorSDKHTTP2Transport(CursorSDKHTTP2TransportConfig config = {});
    ~CursorSDKHTTP2Transport();
    CursorSDKHTTP2Transport(const CursorSDKHTTP2Transport&) = delete;
    CursorSDKHTTP2Transport& operator=(const CursorSDKHTTP2Transport&) = delete;

    static CursorSDKHTTP2Transport& shared();

    // Block the calling thread until the call ends; return the whole response
    // body as received. Throw RelaydenError: unauthorized for 401, upstream for
    // another status outside 2xx, transport for a failed connection, a time-out,
    // a protocol other than HTTP/2 or a shut-down transport. An exception
    // thrown by onFrame ends the call and is rethrown here. onFrame runs on the
    // transport's worker thread.
    std::string run(const CursorSDKHTTPRequest& request, std::string initialFrame);
    std::string runStreaming(const CursorSDKHTTPRequest& request, std::string initialFrame,
                             std::optional<std::string> workingDirectory, CursorSDKFrameHandler onFrame);

    // Ends every call in flight with an error and stops the worker; later calls
    // fail at once. Must not be called from a frame handler.
    void shutdown();

    struct Worker;

private:
    std::unique_ptr<Worker> worker_;
};

}  // namespace relayden
