#include "provisioning/CodexIntegration.h"

#include <toml++/toml.h>

#include "model/RelaydenSettings.h"
#include "provisioning/AgentProvisioner.h"
#include "provisioning/ConfigEditRefusal.h"
#include "provisioning/ConfigFileAccess.h"
#include "provisioning/TOMLText.h"
#include "support/Text.h"

namespace relayden::CodexConfig {
namespace {

namespace fs = std::filesystem;

constexpr const char* placeholderKey = ProvisionerText::placeholderClientKey;
constexpr const char* providerTable = "model_providers.relayden";
constexpr const char* authTable = "model_providers.relayden.auth";
constexpr const char* echoCommand = "/bin/echo";
constexpr std::int64_t refreshIntervalMs = 300000;

std::string quoted(std::string_view value) { return "\"" + std::string(value) + "\""; }

// The text as Codex's TOML reader would take it; nullopt with the reason when it does not load.
std::optional<toml::table> parsed(std::string_view text, std::string* why = nullptr) {
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& e) {
        if (why)
            *why = "line " + std::to_string(e.source().begin.line) + ", column " +
                   std::to_string(e.source().begin.column) + ": " + std::string(e.description());
        return std::nullopt;
    }
}

bool providerMatches(const toml::table& root, std::string_view baseURL) {
    auto provider = root["model_providers"]["relayden"];
    auto args = provider["auth"]["args"].as_array();
    return provider["name"].value<std::string_view>() == RelaydenBrand::displayName &&
           provider["base_url"].value<std::string_view>() == baseURL &&
           provider["wire_api"].value<std::string_view>() == "responses" &&
           provider["auth"]["command"].value<std::string_view>() == echoCommand && args && args->size() == 1 &&
           (*args)[0].value<std::string_view>() == placeholderKey;
}

// The settings that are not ours: without our provider's own keys and its auth table
// (the user's sub-tables under it stay), without our profiles, without tables that
// are left empty.
toml::table usersSettings(toml::table root) {
    if (toml::table* providers = root["model_providers"].as_table()) {
        if (toml::table* ours = (*providers)["relayden"].as_table()) {
            for (auto it = ours->begin(); it != ours->end();) {
                const toml::table* sub = it->second.as_table();
                const bool usersTable = sub && !sub->is_inline() && it->first.str() != "auth";
                it = usersTable ? std::next(it) : ours->erase(it);
            }
            if (ours->empty()) providers->erase("relayden");
        }
        if (providers->empty()) root.erase("model_providers");
    }
    if (toml::table* profiles = root["profiles"].as_table()) {
        profiles->erase("relayden");
        profiles->erase("relayden-fast");
        if (profiles->empty()) root.erase("profiles");
    }
    return root;
}

std::string conflictReason(const TOMLText::TableConflict& conflict) {
    const std::string where = "line " + std::to_string(conflict.line);
    const std::string ours = std::string("[") + providerTable + "]";
    switch (conflict.kind) {
        case TOMLText::TableConflict::Kind::arrayOfTables:
            return where + " declares [[" + conflict.key + "]], an array of tables where Relayden's " + ours +
                   " table goes. Remove or rename it and install again.";
        case TOMLText::TableConflict::Kind::keyInside:
            return where + " defines " + conflict.key + " outside a " + ours +
                   " table (as a dotted key or an inline table), which Relayden cannot replace. Remove that "
                   "definition and install again.";
        case TOMLText::TableConflict::Kind::parentValue:
            return where + " gives " + conflict.key + " a value of its own (" + conflict.key +
                   " = ...), and TOML lets no " + ours +
                   " table be added to it. Write each of its providers as a "
                   "table of its own ([" +
                   conflict.key + ".<name>]) and install again.";
        case TOMLText::TableConflict::Kind::unreadableHeader:
            break;
    }
    return where + " (" + conflict.key + ") starts like a table header for " + ours +
           " but is not one TOML reads. Mend or remove it and install again.";
}

std::string nameLine() { return std::string("name = ") + quoted(RelaydenBrand::displayName); }
std::string baseURLLine(std::string_view baseURL) { return "base_url = " + quoted(baseURL); }
std::string wireAPILine() { return "wire_api = " + quoted("responses"); }
std::string commandLine() { return "command = " + quoted(echoCommand); }
std::string argsLine() { return "args = [" + quoted(placeholderKey) + "]"; }
std::string providerLine() { return "model_provider = " + quoted(mainProfile); }
std::string modelLine(std::string_view model) { return "model = " + quoted(model); }

}  // namespace

std::string providerBlock(std::string_view baseURL) {
    return std::string("[") + providerTable + "]\n" + nameLine() + "\n" + baseURLLine(baseURL) + "\n" + wireAPILine() +
           "\n\n[" + authTable + "]\n" + commandLine() + "\n" + argsLine() +
           "\nrefresh_interval_ms = " + std::to_string(refreshIntervalMs);
}

std::string profileText(std::string_view model) { return providerLine() + "\n" + modelLine(model) + "\n"; }

std::string installedConfigText(std::string_view existing, std::string_view baseURL, const fs::path& file) {
    const std::string text =
        TOMLText::removeTables(existing, {authTable, providerTable, "profiles.relayden", "profiles.relayden-fast"});
    for (const char* table : {providerTable, authTable})
        if (auto conflict = TOMLText::findTableConflict(text, table)) refuseEdit(file, conflictReason(*conflict));

    std::string why;
    // Tables of ours that broke the file (an old one twice) are gone from what remains.
    std::optional<toml::table> before = parsed(existing, &why);
    if (!before) before = parsed(text);
    if (!before)
        refuseEdit(file, "the file does not load as TOML (" + why +
                             "), and neither can Codex read it. Mend it and install "
                             "again.");

    const std::string_view eol = ConfigFileAccess::lineEnding(existing);
    std::string result(text::trim(text));
    if (!result.empty()) result += eol;
    result += text::replaceAll(providerBlock(baseURL), "\n", eol);
    result += eol;

    std::optional<toml::table> after = parsed(result, &why);
    if (!after) refuseUnverifiedEdit(file, "would not load as TOML (" + why + ")");
    const toml::table expectedAuth{
        {"command", echoCommand}, {"args", toml::array{placeholderKey}}, {"refresh_interval_ms", refreshIntervalMs}};
    const toml::table* auth = (*after)["model_providers"]["relayden"]["auth"].as_table();
    if (!providerMatches(*after, baseURL) || !auth || *auth != expectedAuth)
        refuseUnverifiedEdit(file, "would not hold the relayden provider as built");
    if (usersSettings(std::move(*before)) != usersSettings(std::move(*after)))
        refuseUnverifiedEdit(file, "would change settings outside Relayden's tables");
    return result;
}

bool configTextMatches(std::string_view text, std::string_view baseURL) {
    auto root = parsed(text);
    return root && providerMatches(*root, baseURL);
}

bool profileMatches(std::string_view text, std::string_view model) {
    auto root = parsed(text);
    return root && (*root)["model_provider"].value<std::string_view>() == std::string_view(mainProfile) &&
           (*root)["model"].value<std::string_view>() == model;
}

}  // namespace relayden::CodexConfig

namespace relayden {

namespace fs = std::filesystem;

fs::path codexHome(const AgentProvisioner& provisioner) {
    // Codex takes the value as it stands: an empty one means the default.
    return provisioner.folderFromEnvironment("CODEX_HOME").value_or(provisioner.homeDirectory() / ".codex");
}

fs::path codexConfigPath(const AgentProvisioner& provisioner) { return codexHome(provisioner) / "config.toml"; }

fs::path codexProfileConfigURL(const AgentProvisioner& provisioner, std::string_view name) {
    return codexHome(provisioner) / (std::string(name) + ".config.toml");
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
    std::string existing = ConfigFileAccess::readText(file);
    std::string text = CodexConfig::installedConfigText(existing, settings.baseURL(), file);
    provisioner.files().writeAll({
        {file, std::move(text), FileSecrecy::ordinary, std::move(existing)},
        {codexProfileConfigURL(provisioner, CodexConfig::mainProfile),
         CodexConfig::profileText(CodexConfig::mainModel)},
        {codexProfileConfigURL(provisioner, CodexConfig::fastProfile),
         CodexConfig::profileText(CodexConfig::fastModel)},
    });
}

}  // namespace relayden
