#include "http/PeerOwner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace relayden {

std::optional<uid_t> peerOwnerUID(int fd) {
    sockaddr_in local{}, peer{};
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 || local.sin_family != AF_INET ||
        peer.sin_family != AF_INET)
        return std::nullopt;

    int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (nl < 0) return std::nullopt;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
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
    std::optional<uid_t> owner;
    if (::sendto(nl, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
        static_cast<ssize_t>(sizeof message)) {
        alignas(nlmsghdr) char buffer[8192];
        ssize_t got;
        do {
            got = ::recv(nl, buffer, sizeof buffer, 0);
        } while (got < 0 && errno == EINTR);
        if (got > 0) {
            auto* header = reinterpret_cast<nlmsghdr*>(buffer);
            int left = static_cast<int>(got);
            for (; NLMSG_OK(header, left); header = NLMSG_NEXT(header, left)) {
                if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) break;
                if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) break;
                auto* diag = static_cast<inet_diag_msg*>(NLMSG_DATA(header));
                if (diag->id.idiag_sport == peer.sin_port && diag->id.idiag_dport == local.sin_port) {
                    owner = diag->idiag_uid;
                    break;
                }
            }
        }
    }
    ::close(nl);
    return owner;
}

}  // namespace relayden
