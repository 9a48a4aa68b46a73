/*
 * Acts as a raw HTTP/1.1 client of a server on 127.0.0.1. Requests are written out as text, and
 * answers are read until a marker or the peer's close, then parsed into status, headers and body,
 * with chunked framing undone. LoopbackConnection owns one socket and keeps any bytes read past a
 * marker for its next read. httpSend instead hands back a bare descriptor, which the caller ends
 * with httpReset. Every read gives up after 30 seconds.
 */
#include "testlib/LoopbackHTTP.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <stdexcept>

namespace relayden::testing {
namespace {

int connectTo(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
    }
    return fd;
}

// Loops over partial sends. MSG_NOSIGNAL turns a write to a closed peer into a false return
// instead of SIGPIPE.
bool sendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Appends to `out` until it holds `needle` (an empty one: until the peer closes) or the wait runs out.
void readInto(int fd, std::string& out, const std::string& needle) {
    // The deadline covers the whole read, not each recv. Each poll waits only for the time left,
    // and a timeout, an error or the peer's close ends the read quietly.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    char buffer[65536];
    while (needle.empty() || out.find(needle) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

std::string httpRequestText(const std::string& method, const std::string& path, const std::string& body,
                            const std::vector<std::pair<std::string, std::string>>& headers) {
    std::string out = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
    // An empty POST still gets "Content-Length: 0", so the server does not wait for a body.
    if (!body.empty() || method == "POST") out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "\r\n" + body;
    return out;
}

int httpSend(std::uint16_t port, const std::string& requestText) {
    int fd = connectTo(port);
    // A failed send is not reported; the descriptor is returned either way.
    sendAll(fd, requestText);
    return fd;
}

std::string httpReadUntil(int socket, const std::string& needle) {
    std::string out;
    readInto(socket, out, needle);
    return out;
}

void httpReset(int socket) {
    // Zero linger makes close send a reset rather than an orderly end.
    linger abortive{1, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::close(socket);
}

LoopbackAnswer httpExchange(std::uint16_t port, const std::string& requestText) {
    LoopbackConnection connection(port);
    connection.send(requestText);
    return parseHTTPAnswer(connection.readAll());
}

LoopbackAnswer parseHTTPAnswer(const std::string& raw) {
    LoopbackAnswer a;
    a.raw = raw;
    auto headEnd = raw.find("\r\n\r\n");
    if (headEnd == std::string::npos) return a;
    auto head = raw.substr(0, headEnd);
    auto lineEnd = head.find("\r\n");
    auto statusLine = head.substr(0, lineEnd);
    // In "HTTP/1.1 200 OK", the code sits at offsets 9 to 11 and the reason starts at 13. A
    // shorter status line leaves the defaults.
    if (statusLine.size() >= 12) a.status = std::stoi(statusLine.substr(9, 3));
    if (statusLine.size() > 13) a.reason = statusLine.substr(13);
    std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
        auto end = head.find("\r\n", pos);
        if (end == std::string::npos) end = head.size();
        auto line = head.substr(pos, end - pos);
        auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            auto value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            // Both maps keep the last value of a repeated header. Only headers has lowercased
            // names.
            a.headersAsWritten[name] = value;
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            a.headers[name] = value;
        }
        pos = end + 2;
    }
    auto body = raw.substr(headEnd + 4);
    // operator[] adds an empty entry when the header is absent.
    if (a.headers["transfer-encoding"] != "chunked") {
        a.body = body;
        return a;
    }
    std::size_t p = 0;
    while (p < body.size()) {
        auto sizeEnd = body.find("\r\n", p);
        if (sizeEnd == std::string::npos) break;
        // Sizes are hex, so "1a" is 26 bytes. p then skips the size line, the data and its CRLF.
        // Parsing ends at the zero chunk or at an unterminated size line.
        auto size = std::stoul(body.substr(p, sizeEnd - p), nullptr, 16);
        if (size == 0) break;
        auto chunk = body.substr(sizeEnd + 2, size);
        a.chunks.push_back(chunk);
        a.body += chunk;
        p = sizeEnd + 2 + size + 2;
    }
    return a;
}

LoopbackConnection::LoopbackConnection(std::uint16_t port) : fd_(connectTo(port)) {}

LoopbackConnection::~LoopbackConnection() {
    if (fd_ >= 0) ::close(fd_);
}

bool LoopbackConnection::send(const std::string& bytes) { return sendAll(fd_, bytes); }

// Half-closes the socket, so the server sees the end of the request while replies can still be
// read.
void LoopbackConnection::endWrites() { ::shutdown(fd_, SHUT_WR); }

void LoopbackConnection::reset() {
    httpReset(fd_);
    // Marked closed so the destructor does not close it again.
    fd_ = -1;
}

std::string LoopbackConnection::readAll() { return readUntil(""); }

// Starts from bytes kept by the last call. Output is cut just after the first needle and the rest
// is kept for the next call. readAll, with no needle, returns all of it.
std::string LoopbackConnection::readUntil(const std::string& needle) {
    std::string out = std::move(pending_);
    pending_.clear();
    readInto(fd_, out, needle);
    if (!needle.empty()) {
        auto at = out.find(needle);
        if (at != std::string::npos) {
            pending_ = out.substr(at + needle.size());
            out.resize(at + needle.size());
        }
    }
    return out;
}

// Every answer other than 200 must be 503 with exactly one Retry-After header.
int servedOrToldToComeBack(const std::vector<LoopbackAnswer>& answers) {
    int served = 0;
    for (const auto& answer : answers) {
        if (answer.status == 200) {
            ++served;
            continue;
        }
        EXPECT_EQ(answer.status, 503) << answer.body.substr(0, 300);
        EXPECT_EQ(answer.headers.count("retry-after"), 1u);
    }
    return served;
}

}  // namespace relayden::testing
