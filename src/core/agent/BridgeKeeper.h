#pragma once
// What BridgeProcess and the bridge's keeper (src/keeper) say to each other.
//
//   relayden-bridge-keeper --report-fd=N [--grace-ms=M] [--own-session] -- PROGRAM [ARGUMENTS...]
//
// PROGRAM gets the descriptors below N and the environment as they are, and with --own-session
// leads a session of its own. Descriptor N is the report socket, a stream whose other end only
// we hold: the keeper writes one line per event there, a word and a decimal number, and reads
// one byte per command. Its end means we are gone: PROGRAM then gets SIGTERM, and its whole tree
// SIGKILL once M milliseconds (1000 by default) have passed; so it does when the keeper is sent
// SIGTERM, SIGINT or SIGHUP.

#include <chrono>
#include <string_view>

namespace relayden::BridgeKeeper {

inline constexpr std::string_view programName = "relayden-bridge-keeper";

// Once the program has ended, how long the rest of its tree is killed and waited for before the
// program's status is reported anyway: a process held in the kernel dies only once it leaves it.
inline constexpr std::chrono::milliseconds treeEndLimit{2000};

// Keeper to us. The program runs as this process id; the first line, sent with a pidfd of the
// program when the kernel has them.
inline constexpr std::string_view startedWord = "pid";
// The program could not be started: the errno.
inline constexpr std::string_view failedWord = "failed";
// The program and every process of its tree have ended (or, for one held in the kernel, been
// killed for treeEndLimit): its exit code, or the signal that ended it.
inline constexpr std::string_view endedWord = "status";

// Us to keeper. SIGTERM to the program's process group.
inline constexpr char terminateCommand = 'T';
// SIGKILL to the program and every process of its tree.
inline constexpr char killCommand = 'K';

}  // namespace relayden::BridgeKeeper
