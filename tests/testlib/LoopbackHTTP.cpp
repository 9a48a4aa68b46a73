#include "testlib/LoopbackHTTP.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

namespace relayden::testing {

std::string httpRequestText(const std::string& method, const std::string& path, const std::string& body,
                            const std::vector<std::pair<std::string, std::string>>& headers) {
    std::string out = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
    if (!body.empty() || method == "POST") out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "\r\n" + body;
    return out;
}

int httpSend(std::uint16_t port, const std::string& requestText) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("connect failed");
    }
    std::size_t sent = 0;
    while (sent < requestText.size()) {
        auto n = ::send(fd, requestText.data() + sent, requestText.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    return fd;
}

std::string httpReadUntil(int socket, const std::string& needle) {
    std::string out;
    char buffer[16384];
    while (needle.empty() || out.find(needle) == std::string::npos) {
        auto n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

LoopbackAnswer httpExchange(std::uint16_t port, const std::string& requestText) {
    int fd = httpSend(port, requestText);
    auto raw = httpReadUntil(fd, "");
    ::close(fd);
    return parseHTTPAnswer(raw);
}

LoopbackAnswer parseHTTPAnswer(const std::string& raw) {
    LoopbackAnswer a;
    a.raw = raw;
    auto headEnd = raw.find("\r\n\r\n");
    if (headEnd == std::string::npos) return a;
    auto head = raw.substr(0, headEnd);
    auto lineEnd = head.find("\r\n");
    auto statusLine = head.substr(0, lineEnd);
    if (statusLine.size() >= 12) a.status = std::stoi(statusLine.substr(9, 3));
    std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
        auto end = head.find("\r\n", pos);
        if (end == std::string::npos) end = head.size();
        auto line = head.substr(pos, end - pos);
        auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            auto value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            a.headers[name] = value;
        }
        pos = end + 2;
    }
    auto body = raw.substr(headEnd + 4);
    if (a.headers["transfer-encoding"] != "chunked") {
        a.body = body;
        return a;
    }
    std::size_t p = 0;
    while (p < body.size()) {
        auto sizeEnd = body.find("\r\n", p);
        if (sizeEnd == std::string::npos) break;
        auto size = std::stoul(body.substr(p, sizeEnd - p), nullptr, 16);
        if (size == 0) break;
        auto chunk = body.substr(sizeEnd + 2, size);
        a.chunks.push_back(chunk);
        a.body += chunk;
        p = sizeEnd + 2 + size + 2;
    }
    return a;
}

}  // namespace relayden::testing
