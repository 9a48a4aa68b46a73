#pragma once
// The user that owns the other end of a loopback TCP connection. Asked first of
// the kernel's socket diagnostics (NETLINK_SOCK_DIAG), then, where that is
// blocked (some containers and sandboxes), of the socket tables in
// /proc/net/tcp and /proc/net/tcp6. Neither needs privileges.

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace relayden {

enum class PeerOwnerSources { netlinkThenSocketTables, socketTablesOnly };

struct PeerOwner {
    std::optional<uid_t> uid;
    // Neither source could be asked; why, for the answer and the log.
    std::optional<std::string> unavailable;
};

// Lookups that share one netlink socket, kept open between them; for one thread at a time.
class PeerOwnerLookup {
public:
    explicit PeerOwnerLookup(PeerOwnerSources sources = PeerOwnerSources::netlinkThenSocketTables);
    ~PeerOwnerLookup();
    PeerOwnerLookup(const PeerOwnerLookup&) = delete;
    PeerOwnerLookup& operator=(const PeerOwnerLookup&) = delete;

    // As peerOwner.
    PeerOwner owner(int connectedFD);
    // As peerOwner, with the connection's two ends already known (from accept and the listening address).
    PeerOwner owner(const sockaddr_in& local, const sockaddr_in& peer);

private:
    PeerOwnerSources sources_;
    int netlink_ = -1;
    std::uint32_t sequence_ = 0;
};

// The owner of the peer socket of an accepted IPv4 connection; no uid when the
// kernel does not know it (for example because the peer has already closed).
PeerOwner peerOwner(int connectedFD, PeerOwnerSources sources = PeerOwnerSources::netlinkThenSocketTables);

// The owner in the text of /proc/net/tcp (or tcp6) of the socket whose own end is
// peerAddress:peerPort and whose other end is localAddress:localPort (IPv4
// addresses as in sin_addr.s_addr, ports in host order).
std::optional<uid_t> socketTableOwner(std::string_view table, bool ipv6, std::uint32_t peerAddress,
                                      std::uint16_t peerPort, std::uint32_t localAddress, std::uint16_t localPort);

}  // namespace relayden
