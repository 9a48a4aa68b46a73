#include "agent/CursorSDKBridgeServer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "agent/BridgeHTTP.h"
#include "model/RelaydenError.h"
#include "support/Clock.h"
#include "support/Ids.h"
#include "support/Text.h"

namespace fs = std::filesystem;

namespace relayden {

namespace {

RelaydenError stoppedWhileStarting() { return RelaydenError::transport("Cursor SDK bridge was stopped while starting."); }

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

CursorSDKBridgeEndpoint CursorSDKBridgeServer::endpoint(const RelaydenSettings&) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (startInProgress_) {
            auto outcome = *startInProgress_;
            lock.unlock();
            return outcome.get();
        }
        if (!endpoint_) break;
        if (process_ && process_->isRunning()) return *endpoint_;
        // The child is gone; a bridge that still proves our token is reused.
        CursorSDKBridgeEndpoint stored = *endpoint_;
        lock.unlock();
        bool healthy = isHealthy(stored);
        lock.lock();
        if (startInProgress_ || endpoint_ != stored) continue;
        if (healthy) return stored;
        break;
    }

    std::promise<CursorSDKBridgeEndpoint> outcome;
    startInProgress_ = outcome.get_future().share();
    std::uint64_t epoch = epoch_;
    lock.unlock();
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
        hung_ = false;
        startInProgress_.reset();
        lock.unlock();
        outcome.set_value(started);
        return started;
    } catch (...) {
        if (!lock.owns_lock()) lock.lock();
        startInProgress_.reset();
        lock.unlock();
        outcome.set_exception(std::current_exception());
        throw;
    }
}

CursorSDKBridgeEndpoint CursorSDKBridgeServer::start(const fs::path& script, std::uint64_t epoch) {
    auto stillWanted = [&] {
        std::lock_guard lock(mutex_);
        return epoch_ == epoch;
    };
    auto childRunning = [&] {
        std::lock_guard lock(mutex_);
        return process_ && process_->isRunning();
    };
    // Polls until the launched child proves the endpoint's token; false after the last poll, or when the
    // child has ended.
    auto becameReady = [&](const CursorSDKBridgeEndpoint& endpoint) {
        for (int poll = 0; poll < config_.healthPolls; ++poll) {
            if (isHealthy(endpoint)) return true;
            if (!childRunning()) return false;
            std::this_thread::sleep_for(config_.healthPollInterval);
            if (!stillWanted()) return false;
        }
        return false;
    };
    std::exception_ptr lastError;
    auto notReady = [&] {
        stop();
        if (!stillWanted()) throw stoppedWhileStarting();
        lastError = std::make_exception_ptr(RelaydenError::transport("Cursor SDK bridge did not become ready."));
    };
    for (int port = config_.firstPort; port <= config_.lastPort; ++port) {
        if (!stillWanted()) {
            stop();
            throw stoppedWhileStarting();
        }
        auto p = static_cast<std::uint16_t>(port);
        // Binding first: a port whose listener never accepts (its backlog full) would cost the probe's whole wait.
        if (!BridgeHTTP::tcpPortIsFree(p) || BridgeHTTP::tcpPortIsOpen(p, config_.portProbeTimeout)) continue;
        // Every launch has a token of its own: a bridge of an earlier launch cannot pass for this one.
        auto endpoint = CursorSDKBridgeEndpoint::forPort(p, ids::uuidHex32());
        try {
            launch(script, endpoint);
        } catch (...) {
            lastError = std::current_exception();
            stop();
            continue;
        }
        if (becameReady(endpoint)) return endpoint;
        notReady();
    }
    // Every port of the range is taken (perhaps by another user): the kernel picks one, which the bridge
    // reports back through a pipe.
    if (!stillWanted()) throw stoppedWhileStarting();
    std::optional<CursorSDKBridgeEndpoint> endpoint;
    bool launched = false;
    try {
        endpoint = launchOnKernelPort(script);
        launched = true;
    } catch (...) {
        lastError = std::current_exception();
        stop();
    }
    if (endpoint && becameReady(*endpoint)) return *endpoint;
    if (launched) notReady();
    if (lastError) std::rethrow_exception(lastError);
    throw RelaydenError::transport("Could not start Cursor SDK bridge.");
}

std::optional<CursorSDKBridgeEndpoint> CursorSDKBridgeServer::launchOnKernelPort(const fs::path& script) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    std::string token = ids::uuidHex32();
    try {
        launch(script, CursorSDKBridgeEndpoint::forPort(0, token), report[1]);
    } catch (...) {
        ::close(report[0]);
        ::close(report[1]);
        throw;
    }
    ::close(report[1]);
    // One line with the port, then end-of-file; a child that ends first, or takes longer than its
    // readiness polls may, has none.
    std::string line;
    auto deadline = clock::Steady::now() + config_.healthPollInterval * config_.healthPolls + config_.healthTimeout;
    while (line.find('\n') == std::string::npos && line.size() < 16) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::Steady::now()).count();
        if (left <= 0) break;
        pollfd p{report[0], POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buffer[16];
        ssize_t n = ::read(report[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(report[0]);
    auto port = text::parseInt(text::trim(line.substr(0, line.find('\n'))));
    if (!port || *port <= 0 || *port > 65535) return std::nullopt;
    return CursorSDKBridgeEndpoint::forPort(static_cast<std::uint16_t>(*port), token);
}

void CursorSDKBridgeServer::launch(const fs::path& script, const CursorSDKBridgeEndpoint& endpoint, int portReportFD) {
    ChildLaunch child;
    child.executable = BridgeResources::runtimeExecutable(locations_);
    child.arguments = {script.string()};
    std::map<std::string, std::string> variables = config_.childEnvironment;
    variables["CURSOR_SDK_BRIDGE_HOST"] = "127.0.0.1";
    variables["CURSOR_SDK_BRIDGE_PORT"] = std::to_string(endpoint.port);
    variables["CURSOR_SDK_BRIDGE_TOKEN"] = endpoint.token;
    variables["CURSOR_SDK_BRIDGE_RUN_TIMEOUT_MS"] = std::to_string(config_.bridgeRunTimeout.count());
    child.workingDirectory = script.parent_path();
    child.ownProcessGroup = true;
    // The bridge reads its standard input until end-of-file: the write end lives only
    // here, so the bridge ends when we do, however we end.
    variables["CURSOR_SDK_BRIDGE_EXIT_WITH_STDIN"] = "1";
    if (portReportFD >= 0) {
        variables["CURSOR_SDK_BRIDGE_PORT_FD"] = "3";
        child.extraFd = portReportFD;
    }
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
        child.outputFd = log->fd();
        child.inputFd = lifeline[0];
        process = BridgeProcess::launch(child, [log](int status) { log->write(BridgeResources::exitLine(status)); });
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

void CursorSDKBridgeServer::stopChild(Child child) {
    // End-of-file on its standard input ends the bridge too; the signal below is for one that hangs.
    if (child.lifeline >= 0) ::close(child.lifeline);
    if (child.process && child.process->isRunning()) child.process->terminate(config_.stopGrace);
    if (child.log) child.log->close();
}

void CursorSDKBridgeServer::stop() {
    Child child;
    {
        std::lock_guard lock(mutex_);
        child = takeChildLocked();
    }
    stopChild(std::move(child));
}

bool CursorSDKBridgeServer::replaceIfUnresponsive(const CursorSDKBridgeEndpoint& endpoint) {
    std::uint64_t epoch;
    {
        std::lock_guard lock(mutex_);
        if (endpoint_ != endpoint || startInProgress_) return false;
        epoch = epoch_;
    }
    bool knownHung = false;
    {
        std::lock_guard lock(mutex_);
        knownHung = watch_.hung && watch_.token == endpoint.token;
    }
    if (!knownHung && !confirmedHung(endpoint)) return false;
    Child child;
    {
        std::lock_guard lock(mutex_);
        // Another run may have replaced it meanwhile: only the bridge that failed the check goes.
        if (endpoint_ != endpoint || startInProgress_ || epoch_ != epoch) return false;
        child = takeChildLocked();
        hung_ = true;
    }
    // A stopped process takes no SIGTERM: the grace runs out and SIGKILL ends it.
    stopChild(std::move(child));
    if (generation() != epoch) return true;
    try {
        this->endpoint({});
    } catch (const std::exception&) {
        // The next run tries again and reports why.
    }
    return true;
}

bool CursorSDKBridgeServer::confirmedHung(const CursorSDKBridgeEndpoint& endpoint) const {
    // One slow answer from a busy bridge is not enough to end the runs it is serving.
    return !isHealthy(endpoint) && !isHealthy(endpoint);
}

bool CursorSDKBridgeServer::stillAnswers(const CursorSDKBridgeEndpoint& endpoint) {
    std::unique_lock lock(mutex_);
    if (endpoint_ != endpoint) return true;
    if (watch_.token != endpoint.token) watch_ = HealthWatch{endpoint.token};
    if (watch_.hung) return false;
    if (watch_.probing || clock::Steady::now() - watch_.probedAt < config_.runHealthProbeInterval) return true;
    watch_.probing = true;
    lock.unlock();
    bool answers = isHealthy(endpoint) || !confirmedHung(endpoint);
    lock.lock();
    if (watch_.token != endpoint.token) return true;
    watch_.probing = false;
    watch_.probedAt = clock::Steady::now();
    watch_.hung = !answers;
    return answers;
}

bool CursorSDKBridgeServer::isAvailable() const {
    std::lock_guard lock(mutex_);
    // A child that merely ended is started again by the next run; only a hung one that could not be is dead.
    return !hung_;
}

std::uint64_t CursorSDKBridgeServer::generation() const {
    std::lock_guard lock(mutex_);
    return epoch_;
}

void CursorSDKBridgeServer::shutdown() {
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        generation = ++epoch_;
    }
    transfers_.cutBefore(generation);
    stop();
}

}  // namespace relayden
