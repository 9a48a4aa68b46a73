#pragma once
// Ports for server tests: free ones, and runs of consecutive ports
// held by listeners of the test itself.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

namespace relayden::testing {

inline sockaddr_in loopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A listening socket on 127.0.0.1:port, or -1 when the port is taken.
inline int listenOn(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopbackAddress(port);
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
// The run lies below the kernel's ephemeral range: a machine that has just made
// many short connections keeps thousands of ephemeral ports in TIME_WAIT, and a
// plain bind to one of them fails.
class PortRun {
public:
    PortRun(int count, int held) {
        std::mt19937 random{std::random_device{}()};
        const int highest = ephemeralLow() - count;
        std::uniform_int_distribution<int> bases(10000, highest > 10000 ? highest : 10000);
        for (int attempt = 0; attempt < 200; ++attempt) {
            const int base = bases(random);
            if (base + count > 65535) continue;
            std::vector<int> sockets;
            bool ok = true;
            for (int i = 0; i < count && ok; ++i) {
                int fd = listenOn(static_cast<std::uint16_t>(base + i));
                ok = fd >= 0;
                if (ok) sockets.push_back(fd);
            }
            if (ok) {
                first_ = static_cast<std::uint16_t>(base);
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
    static int ephemeralLow() {
        std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
        int low = 32768;
        range >> low;
        return low;
    }

    std::uint16_t first_ = 0;
    std::vector<int> held_;
};

// Whether something accepts connections on 127.0.0.1:port.
inline bool accepting(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopbackAddress(port);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

}  // namespace relayden::testing
