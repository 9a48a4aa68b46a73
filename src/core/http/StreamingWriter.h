#pragma once
// Writes a streamed answer as chunked server-sent events, reports the request
// when the stream ends, and leaves the connection to be closed by the caller.

#include <string>
#include <string_view>

#include "http/Connection.h"
#include "http/HTTPStream.h"
#include "server/LocalAPIUsage.h"

namespace relayden {

// One HTTP/1.1 chunk: lower-case hex size, CR LF, the bytes, CR LF.
std::string chunked(std::string_view bytes);
// The head of a streamed answer with "Transfer-Encoding: chunked", "Connection: close" and CORS.
std::string streamHead(const HTTPStreamResponse& response);
void sendStreaming(Connection& connection, HTTPStreamResponse& response, const LocalAPIRequestObserver& observer);

}  // namespace relayden
