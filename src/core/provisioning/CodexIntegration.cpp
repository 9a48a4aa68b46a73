#include "provisioning/CodexIntegration.h"

#include "model/RelaydenError.h"
#include "provisioning/AgentProvisioner.h"
#include "provisioning/ConfigFileAccess.h"
#include "model/RelaydenSettings.h"
#include "provisioning/TOMLText.h"
#include "support/Text.h"

namespace relayden::CodexConfig {
namespace {

constexpr const char* placeholderKey = ProvisionerText::placeholderClientKey;
constexpr const char* providerTable = "model_providers.relayden";
constexpr const char* authTable = "model_providers.relayden.auth";

std::string quoted(std::string_view value) { return "\"" + std::string(value) + "\""; }

std::string nameLine() { return std::string("name = ") + quoted(RelaydenBrand::displayName); }
std::string baseURLLine(std::string_view baseURL) { return "base_url = " + quoted(baseURL); }
std::string wireAPILine() { return "wire_api = " + quoted("responses"); }
std::string commandLine() { return "command = " + quoted("/bin/echo"); }
std::string argsLine() { return "args = [" + quoted(placeholderKey) + "]"; }
std::string providerLine() { return "model_provider = " + quoted(mainProfile); }
std::string modelLine(std::string_view model) { return "model = " + quoted(model); }

}  // namespace

std::string providerBlock(std::string_view baseURL) {
    return std::string("[") + providerTable + "]\n" + nameLine() + "\n" + baseURLLine(baseURL) + "\n" + wireAPILine() +
           "\n\n[" + authTable + "]\n" + commandLine() + "\n" + argsLine() + "\nrefresh_interval_ms = 300000";
}

std::string profileText(std::string_view model) { return providerLine() + "\n" + modelLine(model) + "\n"; }

std::string installedConfigText(std::string_view existing, std::string_view baseURL) {
    std::string text(existing);
    for (const char* table : {authTable, providerTable, "profiles.relayden", "profiles.relayden-fast"})
        text = TOMLText::replaceTOMLBlock(table, text, "");
    if (TOMLText::definesTable(text, providerTable) || TOMLText::definesTable(text, authTable))
        throw RelaydenError::badRequest(std::string("config.toml defines [") + providerTable +
                                        "] in a form that cannot be replaced safely; remove it by hand and "
                                        "install again.");
    std::string result(text::trim(text));
    if (!result.empty()) result += '\n';
    result += text::trim(providerBlock(baseURL));
    result += '\n';
    return result;
}

bool configTextMatches(std::string_view text, std::string_view baseURL) {
    for (const auto& needle : {std::string("[") + providerTable + "]", nameLine(), baseURLLine(baseURL),
                               wireAPILine(), std::string("[") + authTable + "]", commandLine(), argsLine()})
        if (!text::contains(text, needle)) return false;
    return true;
}

bool profileMatches(std::string_view text, std::string_view model) {
    return text::contains(text, providerLine()) && text::contains(text, modelLine(model));
}

}  // namespace relayden::CodexConfig

namespace relayden {

namespace fs = std::filesystem;

fs::path codexConfigPath(const AgentProvisioner& provisioner) {
    return provisioner.homeDirectory() / ".codex" / "config.toml";
}

fs::path codexProfileConfigURL(const AgentProvisioner& provisioner, std::string_view name) {
    return provisioner.homeDirectory() / ".codex" / (std::string(name) + ".config.toml");
}

bool codexProfileConfigMatches(const AgentProvisioner& provisioner, std::string_view name, std::string_view model) {
    return CodexConfig::profileMatches(ConfigFileAccess::readTextOrEmpty(codexProfileConfigURL(provisioner, name)),
                                       model);
}

bool codexConfigMatches(const AgentProvisioner& provisioner, std::string_view text, const RelaydenSettings& settings) {
    return CodexConfig::configTextMatches(text, settings.baseURL()) &&
           codexProfileConfigMatches(provisioner, CodexConfig::mainProfile, CodexConfig::mainModel) &&
           codexProfileConfigMatches(provisioner, CodexConfig::fastProfile, CodexConfig::fastModel);
}

AgentIntegrationStatus codexStatus(const AgentProvisioner& provisioner, const RelaydenSettings& settings) {
    const fs::path file = codexConfigPath(provisioner);
    return AgentProvisioner::fileStatus(
        AgentIntegrationID::codex, file, settings,
        codexConfigMatches(provisioner, ConfigFileAccess::readTextOrEmpty(file), settings),
        "Custom provider installed", "Codex config not found");
}

void installCodex(const AgentProvisioner& provisioner, const RelaydenSettings& settings) {
    const fs::path file = codexConfigPath(provisioner);
    const ConfigFileAccess& files = provisioner.files();
    std::string existing = ConfigFileAccess::readText(file);
    files.ensureParentDirectory(file);
    files.writeText(CodexConfig::installedConfigText(existing, settings.baseURL()), file);
    files.writeText(CodexConfig::profileText(CodexConfig::mainModel),
                    codexProfileConfigURL(provisioner, CodexConfig::mainProfile));
    files.writeText(CodexConfig::profileText(CodexConfig::fastModel),
                    codexProfileConfigURL(provisioner, CodexConfig::fastProfile));
}

}  // namespace relayden
