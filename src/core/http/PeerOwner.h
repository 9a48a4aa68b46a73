#pragma once
// The user that owns the other end of a loopback TCP connection, found through
// the kernel's socket diagnostics (NETLINK_SOCK_DIAG); needs no privileges.

#include <sys/types.h>

#include <optional>

namespace relayden {

// The owner's uid of the peer socket of an accepted IPv4 connection; nullopt when
// the kernel does not know it (for example because the peer has already closed).
std::optional<uid_t> peerOwnerUID(int connectedFD);

}  // namespace relayden
