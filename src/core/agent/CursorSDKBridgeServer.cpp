#include "agent/CursorSDKBridgeServer.h"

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
    : config_(std::move(config)), locations_(std::move(locations)), token_(ids::uuidHex32()) {}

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

bool CursorSDKBridgeServer::isHealthy(const std::string& url) const {
    return BridgeHTTP::isHealthy(url, token_, config_.healthTimeout);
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
        bool healthy = isHealthy(stored.healthURL);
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
        std::uint16_t port = start(script, epoch);
        auto started = CursorSDKBridgeEndpoint::forPort(port, token_);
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

std::uint16_t CursorSDKBridgeServer::start(const fs::path& script, std::uint64_t epoch) {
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
        try {
            launch(script, p);
        } catch (...) {
            lastError = std::current_exception();
            stop();
            continue;
        }
        std::string health = CursorSDKBridgeEndpoint::forPort(p, token_).healthURL;
        for (int poll = 0; poll < config_.healthPolls; ++poll) {
            if (isHealthy(health)) return p;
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

void CursorSDKBridgeServer::launch(const fs::path& script, std::uint16_t port) {
    ChildLaunch child;
    child.executable = BridgeResources::runtimeExecutable(locations_);
    child.arguments = {script.string()};
    std::map<std::string, std::string> variables = config_.childEnvironment;
    variables["CURSOR_SDK_BRIDGE_HOST"] = "127.0.0.1";
    variables["CURSOR_SDK_BRIDGE_PORT"] = std::to_string(port);
    variables["CURSOR_SDK_BRIDGE_TOKEN"] = token_;
    variables["CURSOR_SDK_BRIDGE_RUN_TIMEOUT_MS"] = std::to_string(config_.bridgeRunTimeout.count());
    child.environment = environmentWith(variables);
    child.workingDirectory = script.parent_path();
    child.ownProcessGroup = true;
    auto log = BridgeResources::bridgeLogHandle(locations_, config_.logSizeLimit);
    child.outputFd = log->fd();
    auto process = BridgeProcess::launch(child, [log](int status) { log->write(BridgeResources::exitLine(status)); });
    std::lock_guard lock(mutex_);
    process_ = std::move(process);
    logHandle_ = std::move(log);
    ++launches_;
}

void CursorSDKBridgeServer::stop() {
    std::shared_ptr<BridgeProcess> process;
    std::shared_ptr<BridgeLog> log;
    {
        std::lock_guard lock(mutex_);
        process = std::move(process_);
        process_.reset();
        endpoint_.reset();
        log = std::move(logHandle_);
        logHandle_.reset();
    }
    if (process && process->isRunning()) process->terminate(config_.stopGrace);
    if (log) log->close();
}

void CursorSDKBridgeServer::shutdown() {
    {
        std::lock_guard lock(mutex_);
        ++epoch_;
    }
    stop();
}

}  // namespace relayden
