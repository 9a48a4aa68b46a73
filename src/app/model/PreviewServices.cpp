/*
 * Supplies the model's services for a picture of the window. The store reports a saved key but
 * writes nothing, the agents' rows come in fixed states, the connectivity check always throws, and
 * the bridge and login item do nothing. Each call makes new instances and hands them back together
 * as one AppModelServices value.
 */
#include "app/model/PreviewServices.h"

#include <stdexcept>

namespace relayden {

namespace {

class PreviewStore : public AppSettingsStoring {
public:
    // Only these two flags are set and every other setting keeps its default, so the window shows
    // a saved key without any key being read.
    LocalSettings loadLocal() override {
        LocalSettings local;
        local.settings.keychainRelaydenKeyAvailable = true;
        local.keyMayBeSaved = true;
        return local;
    }
    void keySaveAsked(const std::string&) override {}
    void keyOfLastRunSettled() override {}
    AppSettingsSaveResult saveKey(const RelaydenSettings&) override { return {}; }
    AppSettingsSaveResult saveSettingsFile(const RelaydenSettings&) override { return {}; }
    // The settings come back unchanged, so no key is fetched from any keyring.
    RelaydenSettings resolvingRelaydenKey(const RelaydenSettings& settings, bool) override { return settings; }
};

class PreviewProvisioner : public AgentProvisioning {
public:
    std::vector<AgentIntegrationStatus> statuses(const RelaydenSettings&) override {
        // No row has a config path, and only the vscode row cannot install.
        auto row = [](AgentIntegrationID id, bool installed, const char* detail, bool canInstall) {
            return AgentIntegrationStatus{id, installed, std::nullopt, detail, canInstall};
        };
        return {
            row(AgentIntegrationID::opencode, true, "Provider installed", true),
            row(AgentIntegrationID::codex, false, "Provider needs update", true),
            row(AgentIntegrationID::vscode, false, "No VS Code family editor found", false),
            row(AgentIntegrationID::cline, false, "Not configured", true),
            row(AgentIntegrationID::kilo, true, "Provider installed", true),
            row(AgentIntegrationID::pi, false, "Not configured", true),
        };
    }
    void install(AgentIntegrationID, const RelaydenSettings&) override {}
};

class PreviewCheck : public ConnectivityChecking {
public:
    CursorSDKOutput run(const RelaydenSettings&, std::chrono::nanoseconds) override {
        // The model's check thread catches this exception and shows its message as a failed check,
        // so no endpoint is ever contacted.
        throw std::runtime_error("A picture of the window checks nothing.");
    }
};

class PreviewBridge : public BridgeLifecycle {
public:
    void warmUp(const RelaydenSettings&) override {}
    void shutdown() override {}
};

class PreviewLoginItem : public LoginItemService {
public:
    bool isEnabled() const override { return false; }
    void setEnabled(bool) override {}
};

}  // namespace

AppModelServices makePreviewServices() {
    return {std::make_shared<PreviewStore>(), std::make_shared<PreviewProvisioner>(), std::make_shared<PreviewCheck>(),
            std::make_shared<PreviewBridge>(), std::make_shared<PreviewLoginItem>(), nullptr};
}

}  // namespace relayden
