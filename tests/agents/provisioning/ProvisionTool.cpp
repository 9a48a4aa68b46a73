// Runs the provisioner over a given home and config home, as the window would: with
// this process's environment (the agents' folder variables such as CODEX_HOME among
// it), HOME and XDG_CONFIG_HOME taken from the arguments.
//   relayden-provision-tool HOME XDG_CONFIG_HOME PORT (install|status) ID...
// Prints one line per status: id, installed, detail, the file it checked.
#include <iostream>
#include <string>

#include "model/RelaydenError.h"
#include "provisioning/AgentProvisioner.h"

using namespace relayden;

int main(int argc, char** argv) {
    if (argc < 5) {
        std::cerr << "usage: relayden-provision-tool HOME XDG_CONFIG_HOME PORT (install|status) ID...\n";
        return 2;
    }
    Environment environment = Environment::fromProcess();
    environment.set("HOME", argv[1]);
    environment.set("XDG_CONFIG_HOME", argv[2]);
    AgentProvisioner provisioner(argv[1], std::move(environment));
    RelaydenSettings settings;
    settings.port = static_cast<std::uint16_t>(std::stoi(argv[3]));
    const std::string action = argv[4];
    try {
        for (int i = 5; i < argc; ++i) {
            auto id = AgentIntegration::fromRawValue(argv[i]);
            if (!id) {
                std::cerr << "unknown agent " << argv[i] << "\n";
                return 2;
            }
            if (action == "install") provisioner.install(*id, settings);
            auto status = provisioner.status(*id, settings);
            std::cout << argv[i] << "\t" << (status.installed ? "installed" : "not installed") << "\t" << status.detail
                      << "\t" << status.configPath.value_or("") << "\n";
        }
    } catch (const std::exception& e) {
        std::cerr << "failed: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
