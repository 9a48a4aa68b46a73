#include "provisioning/ContinueIntegration.h"

#include <vector>

#include "model/ComposerModels.h"
#include "provisioning/AgentProvisioner.h"
#include "provisioning/YAMLMarkerEditing.h"
#include "provisioning/YAMLSyntax.h"
#include "support/Text.h"

namespace relayden {

namespace fs = std::filesystem;

namespace {

// Continue refuses a configuration without these; a file we create from nothing needs them.
const std::pair<const char*, const char*> kRequiredHeader[] = {{"name", "Relayden"}, {"version", "1.0.0"}};

bool hasRequiredHeader(std::string_view text) {
    for (const auto& [key, value] : kRequiredHeader)
        if (!topLevelYAMLValue(key, text)) return false;
    return true;
}

// The lines that the missing header keys need, "schema" with them when it is missing too.
std::string missingHeaderLines(std::string_view text) {
    if (hasRequiredHeader(text)) return "";
    std::string lines;
    for (const auto& [key, value] : kRequiredHeader)
        if (!topLevelYAMLValue(key, text)) lines += std::string(key) + ": " + value + "\n";
    if (!topLevelYAMLValue("schema", text)) lines += "schema: v1\n";
    return lines;
}

// The top-level "models:" line that can take our block: nothing after the colon but
// an empty flow list or a comment. An empty flow list is rewritten as a block header.
std::optional<std::size_t> modelsHeader(std::vector<std::string>& lines) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (isIndentedYAMLLine(line) || yamlLineKey(line) != std::string_view("models")) continue;
        std::string_view content = text::trimWhitespace(yamlLineContent(line));
        if (text::startsWith(content, "#")) continue;
        std::string_view rest = text::trimWhitespace(content.substr(content.find(':') + 1));
        std::string_view comment;
        if (std::size_t hash = rest.find('#'); hash != std::string_view::npos &&
                                               (hash == 0 || rest[hash - 1] == ' ' || rest[hash - 1] == '\t')) {
            comment = rest.substr(hash);
            rest = text::trimWhitespace(rest.substr(0, hash));
        }
        if (rest.empty()) return i;
        if (text::startsWith(rest, "[") && text::endsWith(rest, "]") &&
            text::trimWhitespace(rest.substr(1, rest.size() - 2)).empty()) {
            bool crlf = text::endsWith(line, "\r");
            lines[i] = "models:" + (comment.empty() ? std::string() : " " + std::string(comment)) + (crlf ? "\r" : "");
            return i;
        }
        // Another value (a flow list with entries, a scalar): not a list we can add to.
        return std::nullopt;
    }
    return std::nullopt;
}

// The indentation of the list's existing entries (the first one under the header),
// which ours must share: entries at another column would not parse. Two spaces for
// a list without entries.
std::string listIndentation(const std::vector<std::string>& lines, std::size_t header) {
    for (std::size_t i = header + 1; i < lines.size(); ++i) {
        std::string_view content = text::trimWhitespace(yamlLineContent(lines[i]));
        if (content.empty() || text::startsWith(content, "#")) continue;
        if (content != "-" && !text::startsWith(content, "- ")) break;
        std::string_view line = lines[i];
        return std::string(line.substr(0, line.find_first_not_of(" \t")));
    }
    return "  ";
}

// The block at another indentation than the two spaces it is built with.
std::string indented(std::string_view block, std::string_view indentation) {
    std::vector<std::string> lines;
    for (std::string_view line : text::components(block, "\n"))
        lines.push_back(std::string(indentation) + std::string(line.substr(2)));
    return text::join(lines, "\n");
}

}  // namespace

fs::path continueConfigPath(const AgentProvisioner& provisioner) {
    return provisioner.homeDirectory() / ".continue" / "config.yaml";
}

std::string continueModelsBlock(const RelaydenSettings& settings) {
    std::string block = std::string("  ") + YAMLMarkers::continueStart;
    for (const auto& model : ComposerModels::all()) {
        block += "\n  - name: " + model.name;
        block += "\n    provider: openai";
        block += "\n    model: " + model.id;
        block += "\n    apiBase: " + settings.baseURL();
        block += std::string("\n    apiKey: ") + ProvisionerText::placeholderClientKey;
        block += "\n    roles:\n      - chat\n      - edit\n      - apply";
        block += "\n    capabilities:\n      - tool_use\n      - image_input";
    }
    block += std::string("\n  ") + YAMLMarkers::continueEnd;
    return block;
}

bool continueConfigMatches(std::string_view text, const RelaydenSettings& settings) {
    if (!text::contains(text, YAMLMarkers::continueStart) || !text::contains(text, YAMLMarkers::continueEnd))
        return false;
    if (!text::contains(text, "provider: openai")) return false;
    if (!text::contains(text, "apiBase: " + settings.baseURL())) return false;
    if (!text::contains(text, std::string("apiKey: ") + ProvisionerText::placeholderClientKey)) return false;
    for (const auto& model : ComposerModels::all())
        if (!text::contains(text, "name: " + model.name) || !text::contains(text, "model: " + model.id)) return false;
    // Without these, or with a block that broke the file, Continue does not load it at all.
    return hasRequiredHeader(text) && yamlParses(text);
}

std::string continueConfigText(std::string_view existing, const RelaydenSettings& settings) {
    std::string base =
        text::trimmed(removeMarkedBlock(existing, YAMLMarkers::continueStart, YAMLMarkers::continueEnd));
    std::string header = missingHeaderLines(base);
    std::vector<std::string> lines;
    for (std::string_view line : text::components(base, "\n")) lines.emplace_back(line);
    std::string result;
    if (auto at = modelsHeader(lines)) {
        std::string block = indented(continueModelsBlock(settings), listIndentation(lines, *at));
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*at) + 1, std::move(block));
        result = text::join(lines, "\n");
    } else {
        result = base;
        if (!base.empty()) result += "\n\n";
        result += "models:\n" + continueModelsBlock(settings);
    }
    if (!header.empty()) result = header + (base.empty() ? "" : "\n") + result;
    if (!text::endsWith(result, "\n")) result += "\n";
    return result;
}

AgentIntegrationStatus continueStatus(const AgentProvisioner& provisioner, const RelaydenSettings& settings) {
    const fs::path file = continueConfigPath(provisioner);
    bool matches = continueConfigMatches(ConfigFileAccess::readTextOrEmpty(file), settings);
    return AgentProvisioner::fileStatus(AgentIntegrationID::continueDev, file, settings, matches,
                                        "Composer models installed", "Continue config not found");
}

void installContinue(const AgentProvisioner& provisioner, const RelaydenSettings& settings) {
    const fs::path file = continueConfigPath(provisioner);
    std::string text = continueConfigText(ConfigFileAccess::readText(file), settings);
    // Other providers' keys live in this file too.
    provisioner.files().writeText(text, file, FileSecrecy::credentials);
}

}  // namespace relayden
