#include "agent/CursorSDKBridgeServer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "agent/BridgeHTTP.h"
#include "model/RelaydenError.h"
#include "support/Ids.h"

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
    std::exception_ptr lastError;
    for (int port = config_.firstPort; port <= config_.lastPort; ++port) {
        if (!stillWanted()) {
            stop();
            throw stoppedWhileStarting();
        }
        auto p = static_cast<std::uint16_t>(port);
        if (BridgeHTTP::tcpPortIsOpen(p, config_.portProbeTimeout)) continue;
        // Every launch has a token of its own: a bridge of an earlier launch cannot pass for this one.
        auto endpoint = CursorSDKBridgeEndpoint::forPort(p, ids::uuidHex32());
        try {
            launch(script, endpoint);
        } catch (...) {
            lastError = std::current_exception();
            stop();
            continue;
        }
        for (int poll = 0; poll < config_.healthPolls; ++poll) {
            if (isHealthy(endpoint)) return endpoint;
            std::this_thread::sleep_for(config_.healthPollInterval);
            if (!stillWanted()) break;
        }
        stop();
        if (!stillWanted()) throw stoppedWhileStarting();
        lastError = std::make_exception_ptr(RelaydenError::transport("Cursor SDK bridge did not become ready."));
    }
    if (lastError) std::rethrow_exception(lastError);
    throw RelaydenError::transport("Could not start Cursor SDK bridge.");
}

void CursorSDKBridgeServer::launch(const fs::path& script, const CursorSDKBridgeEndpoint& endpoint) {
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

void CursorSDKBridgeServer::stop() {
    std::shared_ptr<BridgeProcess> process;
    std::shared_ptr<BridgeLog> log;
    int lifeline = -1;
    {
        std::lock_guard lock(mutex_);
        process = std::move(process_);
        process_.reset();
        endpoint_.reset();
        log = std::move(logHandle_);
        logHandle_.reset();
        lifeline = lifelineFD_;
        lifelineFD_ = -1;
    }
    // End-of-file on its standard input ends the bridge too; the signal below is for one that hangs.
    if (lifeline >= 0) ::close(lifeline);
    if (process && process->isRunning()) process->terminate(config_.stopGrace);
    if (log) log->close();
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
