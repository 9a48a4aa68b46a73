#include "provisioning/CodexIntegration.h"

#include "provisioning/formats/TOMLReader.h"

#include "model/RelaydenSettings.h"
#include "provisioning/ConfigFileAccess.h"
#include "provisioning/ProvisioningContext.h"
#include "provisioning/formats/ConfigEditRefusal.h"
#include "provisioning/formats/TOMLLineScanner.h"
#include "provisioning/formats/TextLines.h"
#include "support/CompilerWarnings.h"
#include "support/Text.h"

namespace relayden::CodexConfig {
namespace {

namespace fs = std::filesystem;

constexpr const char* placeholderKey = ProvisionerText::placeholderClientKey;
constexpr const char* providerTable = "model_providers.relayden";
constexpr const char* authTable = "model_providers.relayden.auth";
constexpr const char* echoCommand = "/bin/echo";
constexpr std::int64_t refreshIntervalMs = 300000;

RELAYDEN_GCC12_STRING_INSERT_BEGIN
std::string quoted(std::string_view value) { return "\"" + std::string(value) + "\""; }
RELAYDEN_GCC12_STRING_INSERT_END

// The text as Codex's TOML reader takes it; nullopt with the reason when it does not load.
std::optional<toml::table> parsed(std::string_view text, std::string* why = nullptr) {
    try {
        return loadTOML(text);
    } catch (const TOMLLoadError& e) {
        if (why) *why = e.what();
        return std::nullopt;
    }
}

// Our provider table, whole, as the install writes it.
toml::table builtProvider(std::string_view baseURL) {
    return toml::table{{"name", RelaydenBrand::displayName},
                       {"base_url", baseURL},
                       {"wire_api", "responses"},
                       {"auth", toml::table{{"command", echoCommand},
                                            {"args", toml::array{placeholderKey}},
                                            {"refresh_interval_ms", refreshIntervalMs}}}};
}

// Tables the user wrote below our provider ([model_providers.relayden.<name>]) are
// theirs: the install leaves them, so they count neither way.
bool usersTableBelowOurs(const toml::key& key, const toml::node& value) {
    const toml::table* table = value.as_table();
    return table && !table->is_inline() && key.str() != "auth";
}

bool providerMatches(const toml::table& root, std::string_view baseURL) {
    const toml::table* provider = root["model_providers"]["relayden"].as_table();
    if (!provider) return false;
    toml::table ours = *provider;
    for (auto it = ours.begin(); it != ours.end();) it = usersTableBelowOurs(it->first, it->second) ? ours.erase(it) : std::next(it);
    return ours == builtProvider(baseURL);
}

// An empty "profiles" table reads as none.
toml::table withoutEmptyProfiles(toml::table root) {
    if (const toml::table* profiles = root["profiles"].as_table(); profiles && profiles->empty()) root.erase("profiles");
    return root;
}

// The file as it loaded, with our install made to it: our provider's own keys and
// auth table set (the user's tables below it kept), our profiles of earlier versions gone.
toml::table withOurProvider(toml::table root, std::string_view baseURL) {
    if (toml::table* profiles = root["profiles"].as_table()) {
        profiles->erase("relayden");
        profiles->erase("relayden-fast");
    }
    if (!root["model_providers"].is_table()) root.insert_or_assign("model_providers", toml::table{});
    toml::table& providers = *root["model_providers"].as_table();
    toml::table provider = builtProvider(baseURL);
    if (const toml::table* existing = providers["relayden"].as_table())
        for (const auto& [key, value] : *existing)
            if (usersTableBelowOurs(key, value)) provider.insert_or_assign(key, value);
    providers.insert_or_assign("relayden", std::move(provider));
    return withoutEmptyProfiles(std::move(root));
}

std::string conflictReason(const TOMLLineScanner::TableConflict& conflict) {
    const std::string where = "line " + std::to_string(conflict.line);
    const std::string ours = std::string("[") + providerTable + "]";
    switch (conflict.kind) {
        case TOMLLineScanner::TableConflict::Kind::arrayOfTables:
            return where + " declares [[" + conflict.key + "]], an array of tables where Relayden's " + ours +
                   " table goes. Remove or rename it and install again.";
        case TOMLLineScanner::TableConflict::Kind::keyInside:
            return where + " defines " + conflict.key + " outside a " + ours +
                   " table (as a dotted key or an inline table), which Relayden cannot replace. Remove that "
                   "definition and install again.";
        case TOMLLineScanner::TableConflict::Kind::parentValue:
            return where + " gives " + conflict.key + " a value of its own (" + conflict.key +
                   " = ...), and TOML lets no " + ours +
                   " table be added to it. Write each of its providers as a "
                   "table of its own ([" +
                   conflict.key + ".<name>]) and install again.";
        case TOMLLineScanner::TableConflict::Kind::unreadableHeader:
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
    const std::string text = TOMLLineScanner::removeTables(
        existing, {authTable, providerTable, "profiles.relayden", "profiles.relayden-fast"});
    for (const char* table : {providerTable, authTable})
        if (auto conflict = TOMLLineScanner::findTableConflict(text, table)) refuseEdit(file, conflictReason(*conflict));

    std::string why;
    // Tables of ours that broke the file (an old one twice) are gone from what remains.
    std::optional<toml::table> before = parsed(existing, &why);
    if (!before) before = parsed(text);
    if (!before) refuseUnloadable(file, "TOML", why);

    const std::string_view eol = lineEnding(existing);
    std::string result = text;
    while (!result.empty() && std::string_view(" \t\r\n").find(result.back()) != std::string_view::npos)
        result.pop_back();
    if (text::isBlank(result)) result.clear();
    if (!result.empty()) result += eol;
    result += text::replaceAll(providerBlock(baseURL), "\n", eol);
    result += eol;

    std::optional<toml::table> after = parsed(result, &why);
    if (!after) refuseChangeThatDoesNotLoad(file, "TOML", why);
    if (withoutEmptyProfiles(std::move(*after)) != withOurProvider(std::move(*before), baseURL))
        refuseChangeNotAsIntended(file);
    return result;
}

ConfigMatch configTextMatches(std::string_view text, std::string_view baseURL) {
    auto root = parsed(text);
    if (!root) return ConfigMatch::unchecked;
    return providerMatches(*root, baseURL) ? ConfigMatch::matches : ConfigMatch::differs;
}

bool profileMatches(std::string_view text, std::string_view model) {
    auto root = parsed(text);
    return root && (*root)["model_provider"].value<std::string_view>() == std::string_view(mainProfile) &&
           (*root)["model"].value<std::string_view>() == model;
}

}  // namespace relayden::CodexConfig

namespace relayden {

namespace fs = std::filesystem;

fs::path codexHome(const ProvisioningContext& provisioner) {
    // Codex takes the value as it stands: an empty one means the default.
    return provisioner.folderFromEnvironment("CODEX_HOME").value_or(provisioner.homeDirectory() / ".codex");
}

fs::path codexConfigPath(const ProvisioningContext& provisioner) { return codexHome(provisioner) / "config.toml"; }

fs::path codexProfileConfigURL(const ProvisioningContext& provisioner, std::string_view name) {
    return codexHome(provisioner) / (std::string(name) + ".config.toml");
}

bool codexProfileConfigMatches(const ProvisioningContext& provisioner, std::string_view name, std::string_view model) {
    return CodexConfig::profileMatches(ConfigFileAccess::readTextOrEmpty(codexProfileConfigURL(provisioner, name)),
                                       model);
}

ConfigMatch codexConfigMatches(const ProvisioningContext& provisioner, std::string_view text,
                               const RelaydenSettings& settings) {
    const ConfigMatch match = CodexConfig::configTextMatches(text, settings.baseURL());
    if (match != ConfigMatch::matches) return match;
    return codexProfileConfigMatches(provisioner, CodexConfig::mainProfile, CodexConfig::mainModel) &&
                   codexProfileConfigMatches(provisioner, CodexConfig::fastProfile, CodexConfig::fastModel)
               ? ConfigMatch::matches
               : ConfigMatch::differs;
}

AgentIntegrationStatus codexStatus(const ProvisioningContext& provisioner, const RelaydenSettings& settings) {
    const fs::path file = codexConfigPath(provisioner);
    return ProvisioningContext::fileStatus(
        AgentIntegrationID::codex, file, settings,
        codexConfigMatches(provisioner, ConfigFileAccess::readTextOrEmpty(file), settings),
        "Custom provider installed", "Codex config not found");
}

void installCodex(const ProvisioningContext& provisioner, const RelaydenSettings& settings) {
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
