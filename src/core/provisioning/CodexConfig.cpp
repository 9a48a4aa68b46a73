/*
 * Builds the text that config.toml gets for the local provider, and checks whether a text already
 * holds it. installedConfigText strips our tables and the two relayden profile tables by text,
 * refuses a file that still defines the provider or auth table, and appends the block.
 * configTextMatches and profileMatches search for the very lines that providerBlock and
 * profileText are built from, so the writing and the checking stay in step.
 */
#include "provisioning/CodexConfig.h"

#include "model/RelaydenError.h"
#include "model/RelaydenSettings.h"
#include "provisioning/TOMLText.h"
#include "support/Text.h"

namespace relayden::CodexConfig {
namespace {

constexpr const char* placeholderKey = "nimbus-quart";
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
    // The auth table's command is /bin/echo with the placeholder key as its argument, so running
    // it prints that key; 300000 ms is five minutes.
    return std::string("[") + providerTable + "]\n" + nameLine() + "\n" + baseURLLine(baseURL) + "\n" + wireAPILine() +
           "\n\n[" + authTable + "]\n" + commandLine() + "\n" + argsLine() + "\nrefresh_interval_ms = 300000";
}

std::string profileText(std::string_view model) { return providerLine() + "\n" + modelLine(model) + "\n"; }

std::string installedConfigText(std::string_view existing, std::string_view baseURL) {
    std::string text(existing);
    // Each of our tables and both relayden profile tables is replaced by nothing; the auth table
    // is removed before its parent table.
    for (const char* table : {authTable, providerTable, "profiles.relayden", "profiles.relayden-fast"})
        text = TOMLText::replaceTOMLBlock(table, text, "");
    if (TOMLText::definesTable(text, providerTable) || TOMLText::definesTable(text, authTable))
        throw RelaydenError::badRequest(std::string("config.toml defines [") + providerTable +
                                        "] in a form that cannot be replaced safely; remove it by hand and "
                                        "install again.");
    // Trimming, then one '\n', leaves exactly one line break between the user's text and ours.
    // Example: "a = 1\n\n\n" becomes "a = 1\n" followed by the block; an empty or blank file gets
    // the block alone.
    std::string result(text::trim(text));
    if (!result.empty()) result += '\n';
    result += text::trim(providerBlock(baseURL));
    result += '\n';
    return result;
}

bool configTextMatches(std::string_view text, std::string_view baseURL) {
    // Each needle is one line of providerBlock; only their presence is checked, not their order or
    // which table they stand in.
    for (const auto& needle : {std::string("[") + providerTable + "]", nameLine(), baseURLLine(baseURL),
                               wireAPILine(), std::string("[") + authTable + "]", commandLine(), argsLine()})
        if (!text::contains(text, needle)) return false;
    return true;
}

bool profileMatches(std::string_view text, std::string_view model) {
    return text::contains(text, providerLine()) && text::contains(text, modelLine(model));
}

}  // namespace relayden::CodexConfig
