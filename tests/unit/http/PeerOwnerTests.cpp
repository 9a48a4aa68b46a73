#include <gtest/gtest.h>
#include <arpa/inet.h>

#include "http/PeerOwner.h"

namespace relayden {
namespace {

// Returns the address as inet_pton stores it, in network byte order; the result of inet_pton is
// not checked, so only valid dotted text belongs here.
std::uint32_t ipv4(const char* text) {
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return address.s_addr;
}

// Lines as the kernel writes them: our server on 8787, two clients of other users.
constexpr const char* tcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:2253 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1 0 100 0 0 10 0\n"
    "   1: 0100007F:C350 0100007F:2253 01 00000000:00000000 00:00000000 00000000  1000        0 2 1 0 20 4 30 10 -1\n"
    "   2: 0100007F:2253 0100007F:C350 01 00000000:00000000 00:00000000 00000000     0        0 3 1 0 20 4 30 10 -1\n"
    "   3: 0100007F:C351 0100007F:2253 01 00000000:00000000 00:00000000 00000000 65534        0 4 1 0 20 4 30 10 -1\n";

constexpr const char* tcp6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0000000000000000FFFF00000100007F:C352 0000000000000000FFFF00000100007F:2253 01 00000000:00000000 "
    "00:00000000 00000000  1001        0 5 1 0 20 4 30 10 -1\n";

TEST(PeerOwner, SocketTableRows) {
    struct Case {
        const char* table;
        bool ipv6;
        std::uint16_t peerPort;
        std::optional<uid_t> owner;
    };
    // Row 2 has the same pair of ports reversed and uid 0, so the first case shows the match is on
    // the peer's local end; an IPv6 table read in the IPv4 layout, an empty table and rows without
    // a header match nothing.
    const Case cases[] = {
        {tcp, false, 0xC350, 1000},          // the client's own row, not the server's end of it
        {tcp, false, 0xC351, 65534},
        {tcp, false, 0xC353, std::nullopt},  // gone
        {tcp6, true, 0xC352, 1001},          // an IPv4 client on a dual-stack socket
        {tcp6, false, 0xC352, std::nullopt},
        {"", false, 0xC350, std::nullopt},
        {"garbage\n\n   1: 0100007F:C350\n", false, 0xC350, std::nullopt},
    };
    // The peer port is streamed on failure so a failing case can be told apart.
    for (const auto& c : cases)
        EXPECT_EQ(socketTableOwner(c.table, c.ipv6, ipv4("127.0.0.1"), c.peerPort, ipv4("127.0.0.1"), 8787), c.owner)
            << c.peerPort;
}

}  // namespace
}  // namespace relayden
