#pragma once
// Writes a streamed answer as chunked server-sent events, calls its "finished"
// callback when the stream ends, and leaves the connection to be closed by the caller.

#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "http/Connection.h"
#include "http/HTTPStream.h"

namespace relayden {

// One HTTP/1.1 chunk: lower-case hex size, CR LF, the bytes, CR LF.
std::string chunked(std::string_view bytes);
// The head of a streamed answer with "Transfer-Encoding: chunked", "Connection: close" and CORS.
std::string streamHead(const HTTPStreamResponse& response);
// `streamEnd` words the last event of a stream cut short (none when unset).
void sendStreaming(Connection& connection, HTTPStreamResponse& response,
                   const std::function<std::string(const std::exception_ptr&)>& streamEnd);

}  // namespace relayden
