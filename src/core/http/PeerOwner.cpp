#include "http/PeerOwner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/Text.h"

namespace relayden {

namespace {

// The netlink answer; nullopt in `asked` when the query could not be made at all.
struct NetlinkAnswer {
    bool asked = false;
    std::optional<uid_t> uid;
};

NetlinkAnswer askNetlink(int nl, std::uint32_t sequence, const sockaddr_in& local, const sockaddr_in& peer) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = sequence;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    // The peer's socket: its source is our peer address, its destination is us.
    message.request.id.idiag_sport = peer.sin_port;
    message.request.id.idiag_dport = local.sin_port;
    std::memcpy(message.request.id.idiag_src, &peer.sin_addr, sizeof peer.sin_addr);
    std::memcpy(message.request.id.idiag_dst, &local.sin_addr, sizeof local.sin_addr);
    message.request.id.idiag_if = 0;
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    NetlinkAnswer answer;
    if (::sendto(nl, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof message))
        return answer;
    alignas(nlmsghdr) char buffer[8192];
    // The socket is reused: a late reply to an earlier question is skipped by its sequence number.
    for (;;) {
        ssize_t got = ::recv(nl, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return answer;
        auto* header = reinterpret_cast<nlmsghdr*>(buffer);
        int left = static_cast<int>(got);
        if (!NLMSG_OK(header, left)) return answer;
        if (header->nlmsg_seq != sequence) continue;
        answer.asked = true;
        for (; NLMSG_OK(header, left); header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) break;
            if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) break;
            auto* diag = static_cast<inet_diag_msg*>(NLMSG_DATA(header));
            if (diag->id.idiag_sport == peer.sin_port && diag->id.idiag_dport == local.sin_port) {
                answer.uid = diag->idiag_uid;
                break;
            }
        }
        return answer;
    }
}

std::string hex32(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// An address:port column of the table, as the kernel prints it.
std::string tableEndpoint(bool ipv6, std::uint32_t address, std::uint16_t port) {
    char portText[5];
    std::snprintf(portText, sizeof portText, "%04X", port);
    // An IPv4 peer of a dual-stack socket shows as ::ffff:a.b.c.d.
    std::string ip = ipv6 ? "0000000000000000" + hex32(htonl(0xffffu)) + hex32(address) : hex32(address);
    return ip + ":" + portText;
}

std::optional<std::string> readTable(const char* path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::optional<uid_t> socketTableOwner(std::string_view table, bool ipv6, std::uint32_t peerAddress,
                                      std::uint16_t peerPort, std::uint32_t localAddress, std::uint16_t localPort) {
    std::string own = tableEndpoint(ipv6, peerAddress, peerPort);
    std::string other = tableEndpoint(ipv6, localAddress, localPort);
    for (std::string_view line : text::split(table, '\n')) {
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
        std::vector<std::string_view> fields;
        for (auto field : text::split(line, ' '))
            if (!field.empty()) fields.push_back(field);
        if (fields.size() < 8 || fields[1] != own || fields[2] != other) continue;
        auto uid = text::parseInt(fields[7]);
        if (uid && *uid >= 0) return static_cast<uid_t>(*uid);
    }
    return std::nullopt;
}

namespace {
int openNetlink() {
    int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    // The kernel answers before sendto returns; the bound only guards against a reply that never comes.
    timeval wait{1, 0};
    if (nl >= 0) ::setsockopt(nl, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return nl;
}
}  // namespace

// Opened at once, so that a process short of descriptors later can still tell its peers.
PeerOwnerLookup::PeerOwnerLookup(PeerOwnerSources sources)
    : sources_(sources), netlink_(sources == PeerOwnerSources::netlinkThenSocketTables ? openNetlink() : -1) {}

PeerOwnerLookup::~PeerOwnerLookup() {
    if (netlink_ >= 0) ::close(netlink_);
}

PeerOwner PeerOwnerLookup::owner(int fd) {
    sockaddr_in local{}, peer{};
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 || local.sin_family != AF_INET ||
        peer.sin_family != AF_INET)
        return {};
    return owner(local, peer);
}

PeerOwner PeerOwnerLookup::owner(const sockaddr_in& local, const sockaddr_in& peer) {
    if (local.sin_family != AF_INET || peer.sin_family != AF_INET) return {};
    if (sources_ == PeerOwnerSources::netlinkThenSocketTables) {
        if (netlink_ < 0) netlink_ = openNetlink();
        if (netlink_ >= 0) {
            auto answer = askNetlink(netlink_, ++sequence_, local, peer);
            if (answer.asked) return {answer.uid, std::nullopt};
            // Opened afresh next time: a socket that failed once may be out of step.
            ::close(netlink_);
            netlink_ = -1;
        }
    }
    bool anyTable = false;
    for (bool ipv6 : {false, true}) {
        auto table = readTable(ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp");
        if (!table) continue;
        anyTable = true;
        if (auto uid = socketTableOwner(*table, ipv6, peer.sin_addr.s_addr, ntohs(peer.sin_port),
                                        local.sin_addr.s_addr, ntohs(local.sin_port)))
            return {uid, std::nullopt};
    }
    if (anyTable) return {};
    return {std::nullopt, "neither the kernel's socket diagnostics nor /proc/net/tcp could be read"};
}

PeerOwner peerOwner(int fd, PeerOwnerSources sources) { return PeerOwnerLookup(sources).owner(fd); }

}  // namespace relayden
