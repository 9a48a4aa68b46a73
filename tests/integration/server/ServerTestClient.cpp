#include "integration/server/ServerTestClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <stdexcept>

#include "support/Text.h"
#include "testlib/PortHelpers.h"

namespace relayden::servertest {

RawClient::RawClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect closes the socket before throwing, because the destructor never runs for a
    // constructor that throws.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
    }
}

RawClient::~RawClient() { ::close(fd_); }

bool RawClient::send(const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE.
        // A zero or negative result ends the send as a failure, and any bytes written before it
        // are already gone.
        ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

void RawClient::endWrites() { ::shutdown(fd_, SHUT_WR); }

std::string RawClient::readUntil(const std::string& needle) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Bytes kept after the needle of the previous call come first, so a needle that is already
    // buffered is found without reading.
    std::string out = std::move(pending_);
    pending_.clear();
    // An empty needle never matches, so the loop reads until the peer closes, recv fails, poll
    // gives up or the deadline passes; readAll relies on this.
    while (needle.empty() || out.find(needle) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd_, POLLIN, 0};
        // poll waits only for what is left of the 20-second deadline. A timeout or an error ends
        // the read with whatever has arrived.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[65536];
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    if (!needle.empty()) {
        auto at = out.find(needle);
        // Example: reading "ab\r\n\r\ncd" for "\r\n\r\n" returns "ab\r\n\r\n" and keeps "cd" for
        // the next call. When the needle never came, everything read is returned and nothing is
        // kept.
        if (at != std::string::npos) {
            pending_ = out.substr(at + needle.size());
            out.resize(at + needle.size());
        }
    }
    return out;
}

std::string RawClient::readAll() { return readUntil(""); }

std::string Answer::header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (text::equalsIgnoringASCIICase(key, name)) return value;
    return "";
}

Answer parseAnswer(const std::string& raw) {
    Answer answer;
    answer.raw = raw;
    auto headEnd = raw.find("\r\n\r\n");
    if (headEnd == std::string::npos) return answer;
    auto lines = text::components(std::string_view(raw).substr(0, headEnd), "\r\n");
    auto statusLine = std::string(lines[0]);
    // Example: in "HTTP/1.1 200 OK" the code is the three characters from offset 9, and the reason
    // starts at offset 13. A shorter status line leaves status at 0.
    if (statusLine.size() >= 12) {
        answer.status = std::stoi(statusLine.substr(9, 3));
        answer.reason = statusLine.substr(13);
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // Each header line is split at its first ": ". A repeated name keeps only its last value
        // in headers, while headerNames lists every occurrence in order.
        auto colon = lines[i].find(": ");
        std::string name(lines[i].substr(0, colon));
        answer.headerNames.push_back(name);
        answer.headers[name] = std::string(lines[i].substr(colon + 2));
    }
    std::string body = raw.substr(headEnd + 4);
    // Only the exact, case-sensitive value "chunked" is de-chunked; the header name itself is
    // matched case-insensitively.
    if (answer.header("Transfer-Encoding") == "chunked") {
        std::size_t at = 0;
        for (;;) {
            auto lineEnd = body.find("\r\n", at);
            if (lineEnd == std::string::npos) break;
            // Each chunk is a hex size line, then the payload, then CRLF. A zero size or a missing
            // size line ends the walk, so trailers are ignored. Example: "3\r\nabc\r\n0\r\n\r\n"
            // gives the single chunk "abc".
            auto size = std::stoul(body.substr(at, lineEnd - at), nullptr, 16);
            if (size == 0) break;
            answer.chunks.push_back(body.substr(lineEnd + 2, size));
            answer.body += answer.chunks.back();
            at = lineEnd + 2 + size + 2;
        }
    } else {
        answer.body = body;
    }
    return answer;
}

Answer exchange(std::uint16_t port, const std::string& request) {
    RawClient client(port);
    // The answer is read until the server closes the connection or 20 s pass, so this suits only
    // answers that end with a close.
    client.send(request);
    return parseAnswer(client.readAll());
}

std::string get(const std::string& path, const std::string& extraHeaders) {
    // The request has no body and ends with the blank line; each header in extraHeaders must end
    // in CRLF.
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n";
}

int occupy(std::uint16_t port) { return relayden::testing::listenOn(port); }

std::uint16_t freePortRun(int count) {
    std::random_device device;
    std::mt19937 random(device());
    for (int attempt = 0; attempt < 200; ++attempt) {
        // Bases are drawn from 20000..49999, so tests running side by side rarely probe the same
        // run.
        auto base = static_cast<std::uint16_t>(20000 + random() % 30000);
        std::vector<int> held;
        bool ok = true;
        for (int i = 0; i < count && ok; ++i) {
            int fd = occupy(static_cast<std::uint16_t>(base + i));
            if (fd < 0) ok = false;
            else held.push_back(fd);
        }
        // The probe sockets are closed before returning, so the run is free only as of the probe,
        // and another process can take a port before the caller binds it.
        for (int fd : held) ::close(fd);
        if (ok) return base;
    }
    throw std::runtime_error("no free port run");
}

CommandResult run(const std::string& commandLine) {
    CommandResult result;
    FILE* pipe = ::popen(commandLine.c_str(), "r");
    if (!pipe) return result;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    int status = ::pclose(pipe);
    // A command ended by a signal reports -1, as does one whose popen failed, which keeps the
    // CommandResult default.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The lookup's output is discarded; only its exit status counts.
bool haveCommand(const std::string& name) { return run("command -v " + name + " >/dev/null 2>&1").exitCode == 0; }

}  // namespace relayden::servertest
