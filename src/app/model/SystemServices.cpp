/*
 * Builds the application model's services for this process. The settings store and the login item
 * are set up from the process environment, and the provisioner is made for the current user. The
 * connectivity check and the server each get a LocalCursorSDKHarness of their own. The wrappers
 * here only forward to AgentProvisioner, to the harness's check and to its static bridge calls.
 */
#include "app/model/SystemServices.h"

#include <algorithm>
#include <filesystem>

#include "agent/LocalCursorSDKHarness.h"
#include "app/model/AppTexts.h"
#include "provisioning/AgentProvisioner.h"
#include "support/Environment.h"

namespace relayden {

CursorSDKOutput HarnessConnectivityCheck::run(const RelaydenSettings& settings, std::chrono::nanoseconds timeout) {
    // A negative timeout is clamped to zero nanoseconds before the unsigned conversion. For
    // example, -5ns becomes 0 rather than a huge value.
    return check_.run(settings, static_cast<std::uint64_t>(std::max<std::int64_t>(0, timeout.count())));
}

// The settings are not used: the bridge is process-wide.
void SharedBridgeLifecycle::warmUp(const RelaydenSettings&) { LocalCursorSDKHarness::warmUpBridge(); }

void SharedBridgeLifecycle::shutdown() { LocalCursorSDKHarness::shutdownBridge(); }

namespace {

class ProvisionerService : public AgentProvisioning {
public:
    explicit ProvisionerService(AgentProvisioner provisioner) : provisioner_(std::move(provisioner)) {}
    std::vector<AgentIntegrationStatus> statuses(const RelaydenSettings& settings) override {
        return provisioner_.statuses(settings);
    }
    void install(AgentIntegrationID id, const RelaydenSettings& settings) override { provisioner_.install(id, settings); }

private:
    AgentProvisioner provisioner_;
};

}  // namespace

AppModelServices makeSystemServices() {
    const Environment& environment = Environment::process();
    std::error_code ec;
    // With the error_code overload, a failed read leaves executable empty instead of throwing.
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    AppModelServices services;
    services.store = std::make_shared<SettingsStoreService>(AppSettingsStore::forUser(environment));
    services.provisioner = std::make_shared<ProvisionerService>(AgentProvisioner::forCurrentUser());
    // This harness is separate from the server's, created on the serverHarness line below.
    services.connectivityCheck = std::make_shared<HarnessConnectivityCheck>(std::make_shared<LocalCursorSDKHarness>());
    services.bridge = std::make_shared<SharedBridgeLifecycle>();
    services.loginItem = std::make_shared<AutostartLoginItem>(LoginItem(
        AppTexts::applicationID, RelaydenBrand::displayName, executable, LoginItemLocations::forEnvironment(environment)));
    services.serverHarness = std::make_shared<LocalCursorSDKHarness>();
    return services;
}

}  // namespace relayden
