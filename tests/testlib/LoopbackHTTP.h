#pragma once
// A bare HTTP/1.1 client over a loopback socket: sends one request, reads the
// answer to the end of the connection, and undoes chunked coding (keeping
// each chunk, so tests can check the framing).

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace relayden::testing {

struct LoopbackAnswer {
    int status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;                            // chunked coding removed
    std::vector<std::string> chunks;             // the chunk payloads, for a chunked answer
    std::string raw;
};

std::string httpRequestText(const std::string& method, const std::string& path, const std::string& body,
                            const std::vector<std::pair<std::string, std::string>>& headers = {});

// Throws std::runtime_error when it cannot connect.
LoopbackAnswer httpExchange(std::uint16_t port, const std::string& requestText);

// The socket of a request sent but not yet read (the caller closes it).
int httpSend(std::uint16_t port, const std::string& requestText);
// Reads until at least `needle` has arrived or the peer closed; returns all bytes read.
std::string httpReadUntil(int socket, const std::string& needle);

LoopbackAnswer parseHTTPAnswer(const std::string& raw);

}  // namespace relayden::testing
