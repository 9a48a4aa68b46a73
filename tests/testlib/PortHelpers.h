#pragma once
// Ports for server tests: free ones, and runs of consecutive ports
// held by listeners of the test itself.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace relayden::testing {

// A listening socket on 127.0.0.1:port, or -1 when the port is taken.
inline int listenOn(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline std::uint16_t boundPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Holds `count` consecutive ports (the first `held` of them busy) while it lives.
class PortRun {
public:
    PortRun(int count, int held) {
        for (int attempt = 0; attempt < 200; ++attempt) {
            int probe = listenOn(0);
            std::uint16_t base = boundPort(probe);
            ::close(probe);
            if (base + count > 65535) continue;
            std::vector<int> sockets;
            bool ok = true;
            for (int i = 0; i < count && ok; ++i) {
                int fd = listenOn(static_cast<std::uint16_t>(base + i));
                ok = fd >= 0;
                if (ok) sockets.push_back(fd);
            }
            if (ok) {
                first_ = base;
                for (int i = 0; i < count; ++i) {
                    if (i < held) {
                        held_.push_back(sockets[i]);
                    } else {
                        ::close(sockets[i]);
                    }
                }
                return;
            }
            for (int fd : sockets) ::close(fd);
        }
        throw std::runtime_error("no run of free ports");
    }
    ~PortRun() {
        for (int fd : held_) ::close(fd);
    }
    std::uint16_t first() const { return first_; }

private:
    std::uint16_t first_ = 0;
    std::vector<int> held_;
};

// Whether something accepts connections on 127.0.0.1:port.
inline bool accepting(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

}  // namespace relayden::testing
