#pragma once
// The real services behind the application model's interfaces.

#include <memory>

#include "agent/CursorSDKConnectivityCheck.h"
#include "app/model/AppModelServices.h"
#include "settings/AppSettingsStore.h"
#include "settings/LoginItem.h"

namespace relayden {

// The settings file and the key in the Secret Service.
class SettingsStoreService : public AppSettingsStoring {
public:
    explicit SettingsStoreService(std::unique_ptr<AppSettingsStore> store) : store_(std::move(store)) {}
    LocalSettings loadLocal() override { return store_->loadLocal(); }
    void keySaveAsked(const std::string& key) override { store_->keySaveAsked(key); }
    void keyOfLastRunSettled() override { store_->keyOfLastRunSettled(); }
    AppSettingsSaveResult saveKey(const RelaydenSettings& settings) override { return store_->saveKey(settings); }
    AppSettingsSaveResult saveSettingsFile(const RelaydenSettings& settings) override {
        return store_->saveSettingsFile(settings);
    }
    RelaydenSettings resolvingRelaydenKey(const RelaydenSettings& settings, bool allowUserPrompt) override {
        return store_->resolvingRelaydenKey(settings, allowUserPrompt);
    }

private:
    std::unique_ptr<AppSettingsStore> store_;
};

// The connectivity check through a harness of its own.
class HarnessConnectivityCheck : public ConnectivityChecking {
public:
    explicit HarnessConnectivityCheck(std::shared_ptr<const CursorSDKHarness> harness) : check_(std::move(harness)) {}
    CursorSDKOutput run(const RelaydenSettings& settings, std::chrono::nanoseconds timeout) override;

private:
    CursorSDKConnectivityCheck check_;
};

// The process-wide bridge of LocalCursorSDKHarness.
class SharedBridgeLifecycle : public BridgeLifecycle {
public:
    void warmUp(const RelaydenSettings& settings) override;
    void shutdown() override;
};

// Launch at login through the XDG autostart entry.
class AutostartLoginItem : public LoginItemService {
public:
    explicit AutostartLoginItem(LoginItem item) : item_(std::move(item)) {}
    bool isEnabled() const override { return item_.isEnabled(); }
    void setEnabled(bool enabled) override { item_.setEnabled(enabled); }

private:
    LoginItem item_;
};

// The application's services: the user's settings and keyring, the agents'
// configuration files, the shared bridge and the autostart entry.
AppModelServices makeSystemServices();

}  // namespace relayden
