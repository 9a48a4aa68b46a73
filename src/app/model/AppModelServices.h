#pragma once
// What the application model uses of the rest of the system, each behind a small
// interface so that tests can stand in recording fakes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/CursorSDKHarness.h"
#include "http/HTTPListener.h"
#include "model/AgentRecords.h"
#include "model/RelaydenSettings.h"
#include "settings/AppSettingsStore.h"

namespace relayden {

// Settings persistence and the key in the system keyring. loadLocal(), keySaveAsked() and
// keyOfLastRunSettled() are called on the main thread and never ask the keyring; the
// others run on the model's store lanes
// (StoreQueue), and those that reach the keyring may wait for it (or the user at its
// prompt) for as long as it takes: the model never waits for them, and never cancels them.
class AppSettingsStoring {
public:
    virtual ~AppSettingsStoring() = default;
    virtual LocalSettings loadLocal() = 0;
    // A key save asked now, ahead of its saveKey() on the keyring's lane: the next launch is
    // told it was not stored unless a save stores it first.
    virtual void keySaveAsked(const std::string& key) = 0;
    // The user acted on the key of the last run not stored (or that key was found): the
    // next launch tells no more of it.
    virtual void keyOfLastRunSettled() = 0;
    // The key's part of a save (may wait for the keyring), and the settings file's (never
    // does); each tells what did not reach storage (nothing is thrown).
    virtual AppSettingsSaveResult saveKey(const RelaydenSettings& settings) = 0;
    virtual AppSettingsSaveResult saveSettingsFile(const RelaydenSettings& settings) = 0;
    // Throws AppSettingsStoreError.
    virtual RelaydenSettings resolvingRelaydenKey(const RelaydenSettings& settings, bool allowUserPrompt) = 0;
};

// Agent configuration status and install. Called on the main thread.
class AgentProvisioning {
public:
    virtual ~AgentProvisioning() = default;
    virtual std::vector<AgentIntegrationStatus> statuses(const RelaydenSettings& settings) = 0;
    // Throws the installer's error.
    virtual void install(AgentIntegrationID id, const RelaydenSettings& settings) = 0;
};

// The fixed test request through the agent backend. Called on a worker thread; blocks.
class ConnectivityChecking {
public:
    virtual ~ConnectivityChecking() = default;
    virtual CursorSDKOutput run(const RelaydenSettings& settings, std::chrono::nanoseconds timeout) = 0;
};

// The bridge process shared by every run.
class BridgeLifecycle {
public:
    virtual ~BridgeLifecycle() = default;
    // Returns at once.
    virtual void warmUp(const RelaydenSettings& settings) = 0;
    // Called on a worker thread; returns when the bridge process is gone.
    virtual void shutdown() = 0;
};

// The platform's launch-at-login state. Called on the main thread.
class LoginItemService {
public:
    virtual ~LoginItemService() = default;
    virtual bool isEnabled() const = 0;
    // Throws std::system_error (or another std::exception) with the platform's reason.
    virtual void setEnabled(bool enabled) = 0;
};

struct AppModelServices {
    std::shared_ptr<AppSettingsStoring> store;
    std::shared_ptr<AgentProvisioning> provisioner;
    std::shared_ptr<ConnectivityChecking> connectivityCheck;
    std::shared_ptr<BridgeLifecycle> bridge;
    std::shared_ptr<LoginItemService> loginItem;
    // The harness the local server runs the agent with.
    std::shared_ptr<CursorSDKHarness> serverHarness;
};

// Limits the model works within; tests shorten them.
struct AppModelConfig {
    int portFallbackLimit = 20;
    std::chrono::nanoseconds connectivityCheckTimeout = std::chrono::seconds(20);
    std::int64_t responseStateLimit = 512;
    HTTPListenerConfig listener;
    // false for a picture of the window: starting the server leaves it stopped and binds nothing.
    bool serves = true;
    // The launch's read of the saved key: past this without an answer the keyring
    // counts as not answering, and the server starts with the key locked meanwhile.
    std::chrono::milliseconds keyringAnswerLimit{1500};
    // A keyring that is not on the session bus yet (or does not answer) is asked again
    // after these pauses, doubling up to the second, until the third has passed.
    std::chrono::milliseconds keyringRetryFirst{250};
    std::chrono::milliseconds keyringRetryLongest{4000};
    std::chrono::milliseconds keyringWaitLimit{60000};
    // Quitting lets saves still queued behind the keyring finish for this long, no longer.
    std::chrono::milliseconds storeDrainLimit{1000};
};

}  // namespace relayden
