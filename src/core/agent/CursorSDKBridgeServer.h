#pragma once
// Owns the bridge child process: hands out the endpoint of a running, healthy
// bridge, starts one on a free loopback port when there is none, and stops it.

#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/BridgeHTTP.h"
#include "agent/BridgeProcess.h"
#include "agent/BridgeResources.h"
#include "agent/CursorSDKBridgeConfig.h"
#include "support/Clock.h"

namespace relayden {

struct CursorSDKBridgeEndpoint {
    std::string url;        // http://127.0.0.1:<port>/sdk
    std::string healthURL;  // http://127.0.0.1:<port>/health
    std::string token;
    std::uint16_t port = 0;

    static CursorSDKBridgeEndpoint forPort(std::uint16_t port, std::string token);
    bool operator==(const CursorSDKBridgeEndpoint&) const = default;
};

// Owned through a shared_ptr: a hung bridge's replacement and the waiting runs' health check
// run on threads of their own that keep it alive.
class CursorSDKBridgeServer : public std::enable_shared_from_this<CursorSDKBridgeServer> {
public:
    explicit CursorSDKBridgeServer(CursorSDKBridgeConfig config = {},
                                   BridgeLocations locations = BridgeLocations::forThisProcess());
    // Stops the child.
    ~CursorSDKBridgeServer();
    CursorSDKBridgeServer(const CursorSDKBridgeServer&) = delete;
    CursorSDKBridgeServer& operator=(const CursorSDKBridgeServer&) = delete;

    // The one instance of the application, created on first use and never destroyed.
    static const std::shared_ptr<CursorSDKBridgeServer>& shared();

    // The endpoint of a running bridge, starting one when needed. Concurrent
    // callers during a start share its outcome. A start fails when its bridge ends or
    // is not ready within config().startTimeout; for a while after (failedStartDelay,
    // doubling) that start's error is the answer and nothing is launched. Throws
    // RelaydenError or the error of the launch.
    CursorSDKBridgeEndpoint endpoint();
    // Cuts the runs in flight (their transfers end at once), then stops the child, giving up
    // its keeper at the deadline (see BridgeProcess::waitForEnd); a start in progress stops the
    // child it launched and fails.
    void shutdown(std::optional<clock::Steady::time_point> deadline = std::nullopt);

    // Called when a run on this endpoint went silent (its idle limit, or stillAnswers said no):
    // a hung bridge (found so by the waiting runs' check, stopped, or found now by a health check
    // unanswered for config().hungAfter) is taken out at once, so that its runs fail now, and a
    // new one starts on a thread of its own; callers of endpoint() meanwhile wait for that start.
    // endpoint() replaces a stopped bridge so too. Returns whether it was replaced.
    bool replaceIfUnresponsive(const CursorSDKBridgeEndpoint& endpoint);
    // Asked by runs that wait for data: false once their bridge is found hung. Every probe
    // interval one health check, on a thread of its own, serves every waiting run, and none
    // waits for it; it waits config().hungAfter for the answer, so a busy bridge that answers
    // late ends nothing, nor does one that used the processor while the check waited (its event
    // loop held by its work), counted over its whole session; nor does one paused for less than
    // that wait. A bridge that is no longer the current one is not judged, unless it was
    // replaced as hung.
    bool stillAnswers(const CursorSDKBridgeEndpoint& endpoint);
    // What a run met of the bridge at the endpoint: an answer (of any kind), or a bridge that
    // was gone, ended or went silent before it answered.
    void noteRun(const CursorSDKBridgeEndpoint& endpoint, bool bridgeAnswered);
    // A run could not connect to the endpoint: its bridge no longer listens, however long its
    // process takes to go. endpoint() hands it out again only once it passes a health check;
    // otherwise it stops it and starts another.
    void noteNotListening(const CursorSDKBridgeEndpoint& endpoint);
    // What is known now, with no request to the bridge: false while the bridge is known to be
    // dead (it hung or could not start, and no new one has started since), while the health
    // watch holds the current one hung, while a process of its session is stopped, or while the
    // last run on it met a bridge that failed it.
    bool isAvailable() const;
    // One readiness test of the endpoint (at most config().healthTimeout).
    bool isHealthy(const CursorSDKBridgeEndpoint& endpoint) const;

    // Whether the endpoint is still the current bridge's (not stopped or replaced since).
    bool isCurrent(const CursorSDKBridgeEndpoint& endpoint) const;
    // Whether the endpoint's bridge was the last one replaced as hung.
    bool wasReplacedAsHung(const CursorSDKBridgeEndpoint& endpoint) const;

    // Runs register their transfer here under the generation they started in;
    // shutdown() moves the generation on and cuts the older ones.
    BridgeHTTP::OpenTransfers& transfers() { return transfers_; }
    std::uint64_t generation() const;

    const CursorSDKBridgeConfig& config() const { return config_; }
    const BridgeLocations& locations() const { return locations_; }
    // The process id of the current child, for tests and diagnostics.
    std::optional<pid_t> childProcessID() const;
    // Number of children launched so far.
    int launchCount() const;

private:
    // A start admitted by endpoint() or a replacement: callers of endpoint() share its outcome.
    struct PendingStart {
        std::promise<CursorSDKBridgeEndpoint> outcome;
        std::uint64_t epoch = 0;
    };
    PendingStart admitStartLocked();
    CursorSDKBridgeEndpoint runStart(PendingStart pending);
    CursorSDKBridgeEndpoint start(const std::filesystem::path& script, std::uint64_t epoch);
    // Launches the bridge on the port (0: one the kernel picks) and waits until it is ready: its
    // endpoint, or nullopt when the bridge reports the port taken. Throws when the start failed.
    std::optional<CursorSDKBridgeEndpoint> launchAndWait(const std::filesystem::path& script, std::uint16_t port,
                                                         std::uint64_t epoch);
    // The child gets portReportFD as descriptor 3, where it reports the port it listens on, or
    // that the port is taken.
    void launch(const std::filesystem::path& script, const CursorSDKBridgeEndpoint& endpoint, int portReportFD,
                std::uint64_t epoch);
    bool stillWanted(std::uint64_t epoch) const;
    void stop(std::optional<clock::Steady::time_point> deadline = std::nullopt);
    // Takes the child and its belongings out of the server, under the lock.
    struct Child {
        std::shared_ptr<BridgeProcess> process;
        std::shared_ptr<BridgeLog> log;
        int lifeline = -1;
    };
    Child takeChildLocked();
    void stopChild(Child child, std::optional<clock::Steady::time_point> deadline = std::nullopt);
    // Takes a hung bridge out, unless it is no longer the current one, and starts its replacement.
    bool replaceAsHung(const CursorSDKBridgeEndpoint& endpoint);
    // The waiting runs' health check, on a thread of its own.
    void probe(const CursorSDKBridgeEndpoint& endpoint, const std::shared_ptr<BridgeProcess>& child);

    const CursorSDKBridgeConfig config_;
    const BridgeLocations locations_;

    mutable std::mutex mutex_;
    std::shared_ptr<BridgeProcess> process_;
    std::optional<CursorSDKBridgeEndpoint> endpoint_;
    std::shared_ptr<BridgeLog> logHandle_;
    int lifelineFD_ = -1;  // write end of the child's standard input
    std::optional<std::shared_future<CursorSDKBridgeEndpoint>> startInProgress_;
    std::uint64_t epoch_ = 0;  // moved on by shutdown(), so a start in progress gives up
    BridgeHTTP::OpenTransfers transfers_;
    int launches_ = 0;
    bool dead_ = false;  // the last bridge hung or could not start, and no new one has started since
    std::string failedRunOn_;  // the launch token of the bridge the last run met failing it
    std::string notListening_;  // the launch token of the bridge a run could not connect to
    // The last start that failed, while it is the answer instead of a new start.
    struct FailedStart {
        std::exception_ptr error;
        clock::Steady::time_point retryAt{};
        std::chrono::milliseconds nextDelay{0};
    } failedStart_;
    // What the waiting runs have learnt of the current bridge's health (its launch token names it).
    struct HealthWatch {
        std::string token;
        clock::Steady::time_point probedAt{};
        bool probing = false;
        bool hung = false;
    } watch_;
    std::string replacedAsHung_;  // the launch token of the last bridge replaced as hung
};

}  // namespace relayden
