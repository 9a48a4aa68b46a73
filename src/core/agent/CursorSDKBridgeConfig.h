#pragma once
// Every timing constant and place the bridge backend depends on, in one value
// so that tests can shorten the waits and point the lookups at folders of their own.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/Environment.h"

namespace relayden {

struct CursorSDKBridgeConfig {
    // Ports scanned for a new bridge, both inclusive.
    std::uint16_t firstPort = 8792;
    std::uint16_t lastPort = 8892;
    // A launched bridge that is not ready this long after its launch (or ends before) failed to start.
    std::chrono::milliseconds startTimeout{5000};
    // Readiness polls while it starts, this far apart, each this long at most.
    std::chrono::milliseconds healthPollInterval{50};
    std::chrono::milliseconds healthTimeout{1000};
    // After a failed start, no new one for this long: its error answers meanwhile. The wait
    // doubles with each failed start in a row, up to the limit.
    std::chrono::milliseconds failedStartDelay{1000};
    std::chrono::milliseconds failedStartDelayLimit{32000};
    // How long a port probe waits for a TCP connection.
    std::chrono::milliseconds portProbeTimeout{250};
    // A start fails once the bridge has found this many ports in a row taken that nothing else
    // holds, or the one the kernel chose: a bridge that cannot listen anywhere is not launched on
    // every port.
    int takenPortsLimit = 3;
    // Grace between SIGTERM and SIGKILL when the bridge is stopped.
    std::chrono::milliseconds stopGrace{1000};
    // Longest wait for further data of a run.
    std::chrono::milliseconds runIdleTimeout{180000};
    // The bridge ends a run at its run budget (bridgeRunTimeout): a run it took and says nothing
    // of is given up this long after that.
    std::chrono::milliseconds firstEventGrace{10000};
    // While runs wait for data, how often the bridge's health is checked, once for all of them:
    // a bridge found hung is replaced then, not at the idle limit.
    std::chrono::milliseconds runHealthProbeInterval{3000};
    // That check waits this long for the answer: a busy bridge answers late, a hung one never.
    std::chrono::milliseconds hungAfter{10000};
    // Run budget handed to the bridge in CURSOR_SDK_BRIDGE_RUN_TIMEOUT_MS.
    std::chrono::milliseconds bridgeRunTimeout{120000};
    // Pause before a run that could not reach the bridge is repeated.
    std::chrono::milliseconds transportRetryDelay{150};
    // A log larger than this is started afresh at the next launch, and one launch writes at
    // most this much of the bridge's output into it.
    std::uintmax_t logSizeLimit = 1'000'000;
    // Set in the child's environment besides the application's own (tests name
    // their scenario and journal here instead of changing our environment).
    std::map<std::string, std::string> childEnvironment;
};

// Where the bridge script, its runtimes and its log are looked for.
struct BridgeLocations {
    // The application's resources folder: share/relayden beside an installed
    // binary; the source tree's scripts folder in a build tree.
    std::optional<std::filesystem::path> resourcesDir;
    // Whether the working directory may supply the script. Only a build tree
    // may: an installed build must not run whatever lies in the user's folder.
    bool allowWorkingDirectory = false;
    // The lookup command for runtimes installed system-wide.
    std::filesystem::path whichCommand = "/usr/bin/which";
    // A private folder of the current user for the log (see privateLogDirectory).
    std::filesystem::path logDirectory;

    static constexpr const char* scriptResourceName = "cursor-sdk-local-agent-bridge.mjs";
    static constexpr const char* scriptRelativePath = "scripts/cursor-sdk-local-agent-bridge.mjs";
    static constexpr const char* logFileName = "sdk-bridge.log";

    // The locations of the running program (the log folder from the environment's
    // XDG_RUNTIME_DIR and TMPDIR).
    static BridgeLocations forThisProcess(const Environment& environment = Environment::process());
};

}  // namespace relayden
