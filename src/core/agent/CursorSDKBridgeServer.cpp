#include "agent/CursorSDKBridgeServer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "agent/BridgeHTTP.h"
#include "model/RelaydenError.h"
#include "support/Clock.h"
#include "support/DetachedThreads.h"
#include "support/Ids.h"
#include "support/ProcessStat.h"
#include "support/Text.h"

namespace fs = std::filesystem;

namespace relayden {

namespace {

RelaydenError stoppedWhileStarting() { return RelaydenError::transport("Cursor SDK bridge was stopped while starting."); }

// A stopped process of the bridge's session (a runtime wrapper's node, say) holds its work: it
// takes runs it never reads.
bool isStopped(const std::vector<ProcessStat>& session) {
    return std::any_of(session.begin(), session.end(), [](const ProcessStat& p) { return p.stopped(); });
}

// A bridge whose event loop is held (a large run's body parsed, say) answers its health check
// only once it is free: one whose session used a twentieth of a processor or more while the
// check waited is working, not hung. A stopped one works not at all, whatever it did before.
bool workedMeanwhile(const std::vector<ProcessStat>& before, const std::vector<ProcessStat>& after,
                     clock::Steady::duration waited) {
    auto same = [](const ProcessStat& a, const ProcessStat& b) { return a.pid == b.pid && a.startTicks == b.startTicks; };
    if (before.empty() || after.empty() || !same(before.front(), after.front())) return false;
    if (isStopped(after) || after.front().ended()) return false;
    std::chrono::milliseconds used{0};
    for (const auto& now : after) {
        auto then = std::find_if(before.begin(), before.end(), [&](const ProcessStat& p) { return same(p, now); });
        used += now.cpuTime - (then == before.end() ? std::chrono::milliseconds(0) : then->cpuTime);
    }
    return used > std::chrono::milliseconds(0) && used * 20 >= waited;
}

}  // namespace

CursorSDKBridgeEndpoint CursorSDKBridgeEndpoint::forPort(std::uint16_t port, std::string token) {
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    return {base + "/sdk", base + "/health", std::move(token), port};
}

CursorSDKBridgeServer::CursorSDKBridgeServer(CursorSDKBridgeConfig config, BridgeLocations locations)
    : config_(std::move(config)), locations_(std::move(locations)) {}

CursorSDKBridgeServer::~CursorSDKBridgeServer() { shutdown(); }

const std::shared_ptr<CursorSDKBridgeServer>& CursorSDKBridgeServer::shared() {
    static auto* instance = new std::shared_ptr<CursorSDKBridgeServer>(std::make_shared<CursorSDKBridgeServer>());
    return *instance;
}

std::optional<pid_t> CursorSDKBridgeServer::childProcessID() const {
    std::lock_guard lock(mutex_);
    if (!process_) return std::nullopt;
    return process_->pid();
}

int CursorSDKBridgeServer::launchCount() const {
    std::lock_guard lock(mutex_);
    return launches_;
}

bool CursorSDKBridgeServer::isHealthy(const CursorSDKBridgeEndpoint& endpoint) const {
    return BridgeHTTP::isHealthy(endpoint.healthURL, endpoint.token, config_.healthTimeout);
}

CursorSDKBridgeEndpoint CursorSDKBridgeServer::endpoint() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (startInProgress_) {
            auto outcome = *startInProgress_;
            lock.unlock();
            return outcome.get();
        }
        if (!endpoint_) break;
        CursorSDKBridgeEndpoint stored = *endpoint_;
        auto child = process_;
        const bool listening = notListening_ != stored.token;
        lock.unlock();
        if (child && child->isRunning()) {
            if (!isStopped(child->session())) {
                if (listening) return stored;
            } else {
                // A stopped bridge is hung now: the run waits for its replacement instead (unless
                // another caller took it out first).
                replaceAsHung(stored);
                lock.lock();
                continue;
            }
        }
        // The child is gone, or a run found nothing listening where it runs (a bridge on its way
        // out closes its server first); a bridge that still proves our token is reused, unless its
        // keeper was lost: then nothing watches what answers there.
        bool healthy = !(child && child->keeperLost()) && isHealthy(stored);
        lock.lock();
        if (startInProgress_ || endpoint_ != stored) continue;
        if (healthy) {
            if (notListening_ == stored.token) notListening_.clear();
            return stored;
        }
        break;
    }
    // A broken install or a hung runtime fails every start alike: its error answers at once for a
    // while instead of a launch per request.
    if (failedStart_.error && clock::Steady::now() < failedStart_.retryAt) std::rethrow_exception(failedStart_.error);
    PendingStart pending = admitStartLocked();
    lock.unlock();
    return runStart(std::move(pending));
}

CursorSDKBridgeServer::PendingStart CursorSDKBridgeServer::admitStartLocked() {
    PendingStart pending;
    startInProgress_ = pending.outcome.get_future().share();
    pending.epoch = epoch_;
    return pending;
}

CursorSDKBridgeEndpoint CursorSDKBridgeServer::runStart(PendingStart pending) {
    std::uint64_t epoch = pending.epoch;
    std::unique_lock lock(mutex_, std::defer_lock);
    try {
        stop();
        fs::path script = fs::absolute(BridgeResources::bridgeScriptURL(locations_));
        auto started = start(script, epoch);
        lock.lock();
        if (epoch_ != epoch) {
            lock.unlock();
            stop();
            throw stoppedWhileStarting();
        }
        endpoint_ = started;
        dead_ = false;
        failedStart_ = {};
        startInProgress_.reset();
        lock.unlock();
        pending.outcome.set_value(started);
        return started;
    } catch (...) {
        if (!lock.owns_lock()) lock.lock();
        startInProgress_.reset();
        if (epoch_ == epoch) {
            dead_ = true;
            auto delay = std::max(failedStart_.nextDelay, config_.failedStartDelay);
            failedStart_ = {std::current_exception(), clock::Steady::now() + delay,
                            std::min(delay * 2, config_.failedStartDelayLimit)};
        }
        lock.unlock();
        pending.outcome.set_exception(std::current_exception());
        throw;
    }
}

bool CursorSDKBridgeServer::stillWanted(std::uint64_t epoch) const {
    std::lock_guard lock(mutex_);
    return epoch_ == epoch;
}

CursorSDKBridgeEndpoint CursorSDKBridgeServer::start(const fs::path& script, std::uint64_t epoch) {
    // Only the bridge knows for sure that a port is taken (another program may bind one after the
    // probe), but one that finds port after port taken that nothing holds, or the one the kernel
    // chose, cannot listen.
    int takenInARow = 0;
    auto cannotListen = [&] {
        return RelaydenError::transport("Could not start Cursor SDK bridge: it found " + std::to_string(takenInARow) +
                                        " ports in a row in use.");
    };
    for (int port = config_.firstPort; port <= config_.lastPort; ++port) {
        if (!stillWanted(epoch)) throw stoppedWhileStarting();
        auto p = static_cast<std::uint16_t>(port);
        // Binding first: a port whose listener never accepts (its backlog full) would cost the probe's whole wait.
        if (!BridgeHTTP::tcpPortIsFree(p) || BridgeHTTP::tcpPortIsOpen(p, config_.portProbeTimeout)) continue;
        if (auto endpoint = launchAndWait(script, p, epoch)) return *endpoint;
        // Lost to a program that bound the port meanwhile, often another bridge starting at the same
        // moment: such losses say nothing about this bridge, however many come in a row.
        if (!BridgeHTTP::tcpPortIsFree(p)) continue;
        if (++takenInARow >= config_.takenPortsLimit) throw cannotListen();
    }
    // Every port of the range is taken (perhaps by another user): the kernel picks one.
    if (!stillWanted(epoch)) throw stoppedWhileStarting();
    if (auto endpoint = launchAndWait(script, 0, epoch)) return *endpoint;
    throw RelaydenError::transport("Could not start Cursor SDK bridge: the port the system chose was in use.");
}

namespace {

// The line the bridge writes to descriptor 3 once it listens: its port, or "taken" when the
// port it was given is in use.
class PortReport {
public:
    explicit PortReport(int fd) : fd_(fd) { ::fcntl(fd_, F_SETFL, O_NONBLOCK); }
    ~PortReport() { closeReport(); }
    PortReport(const PortReport&) = delete;
    PortReport& operator=(const PortReport&) = delete;

    void readAvailable() {
        char buffer[32];
        while (fd_ >= 0 && line_.find('\n') == std::string::npos && line_.size() < 32) {
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return;
            if (n <= 0) return closeReport();
            line_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    bool open() const { return fd_ >= 0; }
    // Until the report has news, or the interval has passed.
    void wait(std::chrono::milliseconds interval) const {
        pollfd p{fd_, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(interval.count()));
    }
    bool taken() const { return complete() == "taken"; }
    std::optional<std::uint16_t> port() const {
        auto port = text::parseInt(complete());
        if (!port || *port <= 0 || *port > 65535) return std::nullopt;
        return static_cast<std::uint16_t>(*port);
    }

private:
    std::string_view complete() const {
        auto newline = line_.find('\n');
        if (newline == std::string::npos) return {};
        return text::trim(std::string_view(line_).substr(0, newline));
    }
    void closeReport() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    int fd_;
    std::string line_;
};

}  // namespace

std::optional<CursorSDKBridgeEndpoint> CursorSDKBridgeServer::launchAndWait(const fs::path& script, std::uint16_t port,
                                                                            std::uint64_t epoch) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    // Every launch has a token of its own: a bridge of an earlier launch cannot pass for this one.
    auto requested = CursorSDKBridgeEndpoint::forPort(port, ids::uuidHex32());
    try {
        launch(script, requested, report[1], epoch);
    } catch (...) {
        ::close(report[0]);
        ::close(report[1]);
        stop();
        if (!stillWanted(epoch)) throw stoppedWhileStarting();
        throw;
    }
    ::close(report[1]);
    PortReport reported(report[0]);
    std::shared_ptr<BridgeProcess> child;
    {
        std::lock_guard lock(mutex_);
        child = process_;
    }
    if (!child) throw stoppedWhileStarting();
    // A child stopped by shutdown() ends too: that is no failure of its own.
    auto failed = [&](RelaydenError error) {
        stop();
        throw stillWanted(epoch) ? std::move(error) : stoppedWhileStarting();
    };
    auto deadline = clock::Steady::now() + config_.startTimeout;
    for (;;) {
        if (!stillWanted(epoch)) failed(stoppedWhileStarting());
        // Asked before the report is read, so that all an ended child reported is read.
        bool running = child->isRunning();
        reported.readAvailable();
        // Only the bridge knows for sure that its port was taken (another program may have bound it
        // since the probe): the next port is tried. Anything else that goes wrong fails the start.
        if (reported.taken()) {
            stop();
            return std::nullopt;
        }
        // On a port of the kernel's choosing, the bridge is asked for once it has said which.
        std::optional<CursorSDKBridgeEndpoint> candidate = requested;
        if (port == 0) {
            candidate.reset();
            if (auto chosen = reported.port()) candidate = CursorSDKBridgeEndpoint::forPort(*chosen, requested.token);
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::Steady::now());
        auto timeout = std::clamp(left, std::chrono::milliseconds(1), config_.healthTimeout);
        if (candidate && BridgeHTTP::isHealthy(candidate->healthURL, candidate->token, timeout)) return candidate;
        if (!running) {
            int status = child->waitForEnd();
            fs::path log = locations_.logDirectory / BridgeLocations::logFileName;
            failed(RelaydenError::transport("Cursor SDK bridge exited while starting (status " +
                                            std::to_string(status) + "); its output is in " + log.string() + "."));
        }
        if (clock::Steady::now() >= deadline) {
            failed(RelaydenError::transport("Cursor SDK bridge did not become ready."));
        }
        // Woken early by the bridge's report, or by its end.
        if (reported.open()) {
            reported.wait(config_.healthPollInterval);
        } else {
            child->waitForExit(config_.healthPollInterval);
        }
    }
}

void CursorSDKBridgeServer::launch(const fs::path& script, const CursorSDKBridgeEndpoint& endpoint, int portReportFD,
                                   std::uint64_t epoch) {
    ChildLaunch child;
    child.executable = BridgeResources::runtimeExecutable(locations_);
    child.arguments = {script.string()};
    std::map<std::string, std::string> variables = config_.childEnvironment;
    variables["CURSOR_SDK_BRIDGE_HOST"] = "127.0.0.1";
    variables["CURSOR_SDK_BRIDGE_PORT"] = std::to_string(endpoint.port);
    variables["CURSOR_SDK_BRIDGE_TOKEN"] = endpoint.token;
    variables["CURSOR_SDK_BRIDGE_RUN_TIMEOUT_MS"] = std::to_string(config_.bridgeRunTimeout.count());
    child.workingDirectory = script.parent_path();
    child.ownSession = true;
    // The bridge reads its standard input until end-of-file: the write end lives only
    // here, so the bridge ends when we do, however we end.
    variables["CURSOR_SDK_BRIDGE_EXIT_WITH_STDIN"] = "1";
    variables["CURSOR_SDK_BRIDGE_PORT_FD"] = "3";
    child.extraFd = portReportFD;
    child.environment = environmentWith(variables);
    // Our own key variables are none of the bridge's business: each run brings its key.
    std::erase_if(child.environment, [](const std::string& entry) {
        std::string_view name = std::string_view(entry).substr(0, entry.find('='));
        return name.starts_with("RELAYDEN_") && name.find("KEY") != std::string_view::npos;
    });
    int lifeline[2];
    if (::pipe2(lifeline, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    auto closeBoth = [&] {
        ::close(lifeline[0]);
        ::close(lifeline[1]);
    };
    std::shared_ptr<BridgeLog> log;
    std::shared_ptr<BridgeProcess> process;
    try {
        log = BridgeResources::bridgeLogHandle(locations_, config_.logSizeLimit);
        child.inputFd = lifeline[0];
        process = BridgeProcess::launch(
            child, [log](int status) { log->write(BridgeResources::exitLine(status)); },
            BridgeResources::boundedLogWriter(log, config_.logSizeLimit),
            {config_.startTimeout, [this, epoch] { return stillWanted(epoch); }});
    } catch (...) {
        closeBoth();
        throw;
    }
    ::close(lifeline[0]);
    std::lock_guard lock(mutex_);
    if (lifelineFD_ >= 0) ::close(lifelineFD_);
    lifelineFD_ = lifeline[1];
    process_ = std::move(process);
    logHandle_ = std::move(log);
    ++launches_;
}

CursorSDKBridgeServer::Child CursorSDKBridgeServer::takeChildLocked() {
    Child child{std::move(process_), std::move(logHandle_), lifelineFD_};
    process_.reset();
    logHandle_.reset();
    endpoint_.reset();
    lifelineFD_ = -1;
    return child;
}

void CursorSDKBridgeServer::stopChild(Child child, std::optional<clock::Steady::time_point> deadline) {
    // End-of-file on its standard input ends the bridge too; the signal below is for one that hangs.
    if (child.lifeline >= 0) ::close(child.lifeline);
    // Also a child that has ended is waited for, so that its last output and exit line reach the log
    // (if they come before the deadline).
    if (child.process) child.process->terminate(config_.stopGrace, deadline);
    if (child.log) child.log->close();
}

void CursorSDKBridgeServer::stop(std::optional<clock::Steady::time_point> deadline) {
    Child child;
    {
        std::lock_guard lock(mutex_);
        child = takeChildLocked();
    }
    stopChild(std::move(child), deadline);
}

bool CursorSDKBridgeServer::replaceIfUnresponsive(const CursorSDKBridgeEndpoint& endpoint) {
    bool knownHung = false;
    std::shared_ptr<BridgeProcess> child;
    {
        std::lock_guard lock(mutex_);
        if (endpoint_ != endpoint || startInProgress_) return false;
        knownHung = watch_.hung && watch_.token == endpoint.token;
        child = process_;
    }
    // A bridge that merely kept one run waiting still answers its health check: it stays.
    if (!knownHung && !(child && isStopped(child->session())) &&
        BridgeHTTP::isHealthy(endpoint.healthURL, endpoint.token, config_.hungAfter))
        return false;
    return replaceAsHung(endpoint);
}

bool CursorSDKBridgeServer::replaceAsHung(const CursorSDKBridgeEndpoint& endpoint) {
    Child hung;
    PendingStart replacement;
    {
        std::lock_guard lock(mutex_);
        // Another run may have replaced it meanwhile: only the bridge that failed the check goes.
        if (endpoint_ != endpoint || startInProgress_) return false;
        hung = takeChildLocked();
        dead_ = true;
        replacedAsHung_ = endpoint.token;
        replacement = admitStartLocked();
    }
    // Its runs fail now, not once a new bridge is up: the stop (the grace runs out on a stopped
    // process) and the start go on without them.
    auto pending = std::make_shared<PendingStart>(std::move(replacement));
    auto replace = [this, hung, pending]() mutable {
        stopChild(std::move(hung));
        try {
            runStart(std::move(*pending));
        } catch (const std::exception&) {
            // The next run meets the same condition and reports it.
        }
    };
    if (auto self = weak_from_this().lock()) {
        try {
            DetachedThreads::shared().start([self, replace]() mutable { replace(); });
            return true;
        } catch (const std::system_error&) {
        }
    }
    // Without a thread to spare, or an owner that keeps the server alive there, on the caller's.
    replace();
    return true;
}

void CursorSDKBridgeServer::probe(const CursorSDKBridgeEndpoint& endpoint, const std::shared_ptr<BridgeProcess>& child) {
    auto before = child->session();
    auto asked = clock::Steady::now();
    // A bridge paused for less than the wait answers late and keeps its runs.
    bool answers = BridgeHTTP::isHealthy(endpoint.healthURL, endpoint.token, config_.hungAfter);
    bool hung = !answers && !workedMeanwhile(before, child->session(), clock::Steady::now() - asked);
    std::lock_guard lock(mutex_);
    if (watch_.token != endpoint.token) return;
    watch_.probing = false;
    watch_.probedAt = clock::Steady::now();
    watch_.hung = hung;
}

bool CursorSDKBridgeServer::stillAnswers(const CursorSDKBridgeEndpoint& endpoint) {
    std::lock_guard lock(mutex_);
    if (endpoint.token == replacedAsHung_) return false;
    if (endpoint_ != endpoint) return true;
    if (watch_.token != endpoint.token) watch_ = HealthWatch{endpoint.token};
    if (watch_.hung) return false;
    if (watch_.probing || clock::Steady::now() - watch_.probedAt < config_.runHealthProbeInterval) return true;
    // Only a server someone shares can be kept alive on the check's thread.
    auto self = weak_from_this().lock();
    if (!self || !process_) return true;
    watch_.probing = true;
    try {
        DetachedThreads::shared().start([self, endpoint, child = process_] { self->probe(endpoint, child); });
    } catch (const std::system_error&) {
        watch_.probing = false;
    }
    return true;
}

void CursorSDKBridgeServer::noteRun(const CursorSDKBridgeEndpoint& endpoint, bool bridgeAnswered) {
    std::lock_guard lock(mutex_);
    if (!bridgeAnswered) {
        failedRunOn_ = endpoint.token;
    } else if (failedRunOn_ == endpoint.token) {
        failedRunOn_.clear();
    }
}

void CursorSDKBridgeServer::noteNotListening(const CursorSDKBridgeEndpoint& endpoint) {
    std::lock_guard lock(mutex_);
    notListening_ = endpoint.token;
}

bool CursorSDKBridgeServer::isAvailable() const {
    std::shared_ptr<BridgeProcess> child;
    {
        std::lock_guard lock(mutex_);
        if (dead_) return false;
        // A child that merely ended is started again by the next run; what the last run met of it
        // stands. What a replaced bridge did is no word on its replacement.
        if (endpoint_ && (failedRunOn_ == endpoint_->token || (watch_.hung && watch_.token == endpoint_->token)))
            return false;
        child = process_;
    }
    // A stopped bridge keeps its port and takes runs it never reads.
    return !(child && child->isRunning() && isStopped(child->session()));
}

bool CursorSDKBridgeServer::wasReplacedAsHung(const CursorSDKBridgeEndpoint& endpoint) const {
    std::lock_guard lock(mutex_);
    return endpoint.token == replacedAsHung_;
}

bool CursorSDKBridgeServer::isCurrent(const CursorSDKBridgeEndpoint& endpoint) const {
    std::lock_guard lock(mutex_);
    return endpoint_ == endpoint;
}

std::uint64_t CursorSDKBridgeServer::generation() const {
    std::lock_guard lock(mutex_);
    return epoch_;
}

void CursorSDKBridgeServer::shutdown(std::optional<clock::Steady::time_point> deadline) {
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        generation = ++epoch_;
    }
    transfers_.cutBefore(generation);
    stop(deadline);
}

}  // namespace relayden
