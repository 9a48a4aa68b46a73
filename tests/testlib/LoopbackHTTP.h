#pragma once
// Bare HTTP/1.1 clients over loopback sockets: one request with its whole answer,
// or a connection the test writes and reads at its own pace. Answers are split
// into head and body with chunked coding undone (keeping each chunk, so tests can
// check the framing). Every read gives up after 30 s, so a server that never
// answers fails the test instead of hanging it.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace relayden::testing {

struct LoopbackAnswer {
    int status = 0;
    std::string reason;
    std::map<std::string, std::string> headers;           // lower-case names
    std::map<std::string, std::string> headersAsWritten;  // names as the server wrote them
    std::string body;                                     // chunked coding removed
    std::vector<std::string> chunks;                      // the chunk payloads, for a chunked answer
    std::string raw;
};

std::string httpRequestText(const std::string& method, const std::string& path, const std::string& body = "",
                            const std::vector<std::pair<std::string, std::string>>& headers = {});

// Throws std::runtime_error when it cannot connect.
LoopbackAnswer httpExchange(std::uint16_t port, const std::string& requestText);

// The socket of a request sent but not yet read (the caller closes it).
int httpSend(std::uint16_t port, const std::string& requestText);
// Reads until at least `needle` has arrived or the peer closed; returns all bytes read.
std::string httpReadUntil(int socket, const std::string& needle);
// Closes with a reset instead of the end of the stream: the peer learns at once that
// nobody will read its answer.
void httpReset(int socket);

LoopbackAnswer parseHTTPAnswer(const std::string& raw);

// How many of the answers are 200; every other one must tell its client to come back (503 with
// Retry-After), or the test fails.
int servedOrToldToComeBack(const std::vector<LoopbackAnswer>& answers);

// One connection, closed with the object.
class LoopbackConnection {
public:
    explicit LoopbackConnection(std::uint16_t port);  // throws std::runtime_error when it cannot connect
    ~LoopbackConnection();
    LoopbackConnection(const LoopbackConnection&) = delete;
    LoopbackConnection& operator=(const LoopbackConnection&) = delete;

    // False once the peer stops taking bytes.
    bool send(const std::string& bytes);
    void endWrites();
    // Leaves with a reset (httpReset); nothing can be sent or read afterwards.
    void reset();
    // Everything until the peer closes.
    std::string readAll();
    // Up to and including `needle`; bytes that came after it are kept for the next read.
    std::string readUntil(const std::string& needle);
    int fd() const { return fd_; }

private:
    int fd_;
    std::string pending_;
};

}  // namespace relayden::testing
