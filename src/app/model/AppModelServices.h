#pragma once
// What the application model uses of the rest of the system, each behind a small
// interface so that tests can stand in recording fakes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "agent/CursorSDKHarness.h"
#include "http/HTTPListener.h"
#include "model/AgentRecords.h"
#include "model/RelaydenSettings.h"
#include "settings/AppSettingsStore.h"

namespace relayden {

// Settings persistence and the key in the system keyring. Called on the main thread.
class AppSettingsStoring {
public:
    virtual ~AppSettingsStoring() = default;
    virtual RelaydenSettings load() = 0;
    // What went wrong on the way to storage (nothing is thrown).
    virtual AppSettingsSaveResult save(const RelaydenSettings& settings) = 0;
    // Throws AppSettingsStoreError; may wait for the user to answer an unlock prompt.
    virtual RelaydenSettings resolvingRelaydenKey(const RelaydenSettings& settings, bool allowUserPrompt) = 0;
    // Quitting: a call waiting for the keyring (an open unlock prompt too) returns now. Any thread.
    virtual void cancelSecretServiceCalls() {}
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
    // A keyring that is not on the session bus yet is asked again after these
    // pauses, doubling up to the second, until the third has passed.
    std::chrono::milliseconds keyringRetryFirst{250};
    std::chrono::milliseconds keyringRetryLongest{4000};
    std::chrono::milliseconds keyringWaitLimit{60000};
};

}  // namespace relayden
