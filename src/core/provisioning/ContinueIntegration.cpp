#include "provisioning/ContinueIntegration.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "model/ComposerModels.h"
#include "provisioning/ProvisioningContext.h"
#include "provisioning/formats/ConfigEditRefusal.h"
#include "provisioning/formats/YAMLLineEditing.h"
#include "support/CompilerWarnings.h"
#include "support/Text.h"

namespace relayden {

namespace fs = std::filesystem;

namespace {

// Continue reads YAML 1.2 and refuses a key twice in one mapping.
const YAMLRules kContinueReader{.repeatedKeys = false, .yaml12 = true};

// Continue refuses a configuration without these; a file we create from nothing needs them.
const std::pair<const char*, const char*> kRequiredHeader[] = {{"name", "Relayden"}, {"version", "1.0.0"}};

bool hasMember(const YAMLNode* mapping, std::string_view key) { return mapping && mapping->memberIndex(key); }

// The header lines the file lacks, "schema" with them when it is missing too.
std::string missingHeader(const YAMLNode* root, std::string_view indentation) {
    std::string lines;
    for (const auto& [key, value] : kRequiredHeader)
        if (!hasMember(root, key)) lines += std::string(indentation) + key + ": " + value + "\n";
    if (!lines.empty() && !hasMember(root, "schema")) lines += std::string(indentation) + "schema: v1\n";
    return lines;
}

// The block with its entries at `indentation` instead of the two spaces it is built with.
std::string reindented(std::string_view block, std::string_view indentation) {
    std::vector<std::string> lines;
    for (std::string_view line : text::components(block, "\n"))
        lines.push_back(line.empty() ? std::string() : std::string(indentation) + std::string(line.substr(2)));
    return text::join(lines, "\n");
}

std::string lineTag(const YAMLNode& node) { return "on line " + std::to_string(node.start.line + 1); }

// Our entries as an install with these settings writes them.
YAMLTree builtEntries(const RelaydenSettings& settings) {
    return loadYAMLDocument("models:\n" + continueModelsBlock(settings));
}

// Our entries as an install at `port` writes them.
YAMLTree builtEntries(std::uint16_t port) {
    RelaydenSettings settings;
    settings.port = port;
    return builtEntries(settings);
}

// The port of a base URL as we write it ("http://127.0.0.1:<port>/v1").
std::optional<std::uint16_t> localPort(std::string_view baseURL) {
    constexpr std::string_view prefix = "http://127.0.0.1:", suffix = "/v1";
    if (!text::startsWith(baseURL, prefix) || !text::endsWith(baseURL, suffix)) return std::nullopt;
    auto port = text::parseInt(baseURL.substr(prefix.size(), baseURL.size() - prefix.size() - suffix.size()));
    if (!port || *port < 1 || *port > 65535) return std::nullopt;
    RelaydenSettings settings;
    settings.port = static_cast<std::uint16_t>(*port);
    if (settings.baseURL() != baseURL) return std::nullopt;
    return settings.port;
}

// Between our markers or not, an entry is ours when it holds one of ours, as an install at
// some port wrote it; what the user added inside it is theirs and goes into our new entry.
// A copy whose values the user changed, or one pointing at another machine, is theirs.
class OurEntries {
public:
    // The entry of ours the item holds; nullptr when it holds none.
    const YAMLNode* heldBy(const YAMLNode& item) {
        const YAMLNode* apiBase = item.resolved().member("apiBase");
        auto port = apiBase ? localPort(apiBase->scalar().value_or("")) : std::nullopt;
        if (!port) return nullptr;
        auto built = byPort_.find(*port);
        if (built == byPort_.end()) built = byPort_.emplace(*port, builtEntries(*port)).first;
        for (const auto& entry : built->second.root->member("models")->items)
            if (yamlHolds(item, *entry)) return entry.get();
        return nullptr;
    }

private:
    std::map<std::uint16_t, YAMLTree> byPort_;
};

// The line of the top-level "models" made ready to take our block; the indentation
// our entries need there. Refuses a "models" our lines cannot join.
std::string prepareModelsHeader(LinePlan& plan, const std::vector<std::string_view>& lines, const YAMLNode& key,
                                const YAMLNode& value, const fs::path& file) {
    const std::string where = "The top-level \"models\" " + lineTag(key);
    const std::string advice =
        " Write it as \"models:\" alone on its line with one \"- \" entry per line below it, and install again.";
    if (value.kind == YAMLNode::Kind::alias)
        refuseEdit(file, where + " is an alias (*" + value.value +
                             ") of a list written elsewhere, which Relayden "
                             "cannot add to without changing that list too." +
                             advice);
    if (!value.anchor.empty())
        refuseEdit(file, where + " carries an anchor (&" + value.anchor +
                             "), so other places may repeat it; "
                             "Relayden's models would appear there too." +
                             advice);
    if (!value.tag.empty()) refuseEdit(file, where + " carries a tag." + advice);
    if (value.kind == YAMLNode::Kind::sequence && !value.flow) return std::string(value.start.column, ' ');
    const bool emptyFlowList = value.kind == YAMLNode::Kind::sequence && value.items.empty();
    if (!emptyFlowList && !value.isNull()) {
        refuseEdit(file, where +
                             (value.kind == YAMLNode::Kind::sequence
                                  ? " is a flow list ([ ... ]); Relayden adds its models to a block list."
                                  : " is not a list.") +
                             advice);
    }
    if (!value.value.empty() || emptyFlowList) {
        // "[]", "~" or "null" after the key: the line becomes the bare key, its comment kept.
        if (value.start.line != key.start.line || value.end.line != key.start.line)
            refuseEdit(file, where + " has its empty value on another line." + advice);
        std::string_view content = lineContent(lines[key.start.line]);
        std::string_view head = content.substr(0, value.start.column);
        head = head.substr(0, head.find_last_not_of(" \t") + 1);
        std::string_view comment = text::trimWhitespace(content.substr(value.end.column));
        RELAYDEN_GCC12_STRING_INSERT_BEGIN
        plan.replace(key.start.line, std::string(head) + (comment.empty() ? "" : " " + std::string(comment)));
        RELAYDEN_GCC12_STRING_INSERT_END
    }
    return std::string(key.start.column + 2, ' ');
}

YAMLNodePtr scalarNode(std::string value) {
    auto node = std::make_shared<YAMLNode>();
    node->value = std::move(value);
    node->plain = true;
    return node;
}

}  // namespace

fs::path continueConfigPath(const ProvisioningContext& provisioner) {
    return provisioner.folderFromEnvironment("CONTINUE_GLOBAL_DIR").value_or(provisioner.homeDirectory() / ".continue") /
           "config.yaml";
}

std::string continueModelsBlock(const RelaydenSettings& settings, const std::map<std::string, std::string>& usersMembers) {
    std::string block = std::string("  ") + YAMLMarkers::continueStart;
    for (const auto& model : ComposerModels::all()) {
        block += "\n  - name: " + model.name;
        block += "\n    provider: openai";
        block += "\n    model: " + model.id;
        block += "\n    apiBase: " + settings.baseURL();
        block += std::string("\n    apiKey: ") + ProvisionerText::placeholderClientKey;
        block += "\n    roles:\n      - chat\n      - edit\n      - apply";
        block += "\n    capabilities:\n      - tool_use\n      - image_input";
        if (auto users = usersMembers.find(model.id); users != usersMembers.end()) block += "\n" + users->second;
    }
    block += std::string("\n  ") + YAMLMarkers::continueEnd;
    return block;
}

ConfigMatch continueConfigMatches(std::string_view text, const RelaydenSettings& settings) {
    // Each of our entries whole, as the install writes it; the list's entries are
    // compared as they are read, not kept.
    const YAMLTree built = builtEntries(settings);
    YAMLEntriesSought ours(built.root->member("models")->items);
    YAMLTree document;
    try {
        document = loadYAMLDocument(text, kContinueReader, {"models"}, [&](const YAMLNode& e) { ours.see(e); });
    } catch (const YAMLLoadError&) {
        return ConfigMatch::unchecked;
    }
    const YAMLNode* root = document.root ? &document.root->resolved() : nullptr;
    if (!root || root->kind != YAMLNode::Kind::mapping) return ConfigMatch::differs;
    // Without these Continue does not load the file at all.
    for (const auto& [key, value] : kRequiredHeader)
        if (!root->memberIndex(key)) return ConfigMatch::differs;
    const YAMLNode* models = root->member("models");
    if (!models || models->resolved().kind != YAMLNode::Kind::sequence) return ConfigMatch::differs;
    // A list written elsewhere and named by an alias was kept whole.
    for (const auto& entry : models->resolved().items) ours.see(*entry);
    return ours.allFound() ? ConfigMatch::matches : ConfigMatch::differs;
}

std::string continueConfigText(std::string_view existing, const RelaydenSettings& settings, const fs::path& file) {
    const std::string_view eol = lineEnding(existing);
    const YAMLSource source =
        loadYAMLForEdit(std::string(existing), file, kContinueReader, YAMLMarkers::continueStart, YAMLMarkers::continueEnd);
    const YAMLNode* root = blockMappingRoot(source.tree, file);
    const std::vector<std::string_view> lines = linesKeepingEnds(source.text);
    const std::string rootIndentation(root ? root->start.column : 0, ' ');

    // Our earlier entries go wherever they stand, between our markers or not; what the
    // user wrote among them stays, and what they added inside one goes into ours.
    std::vector<LineRange> entries;
    CarriedMembers users("model", 4);
    // The top-level "models" key and its value, when the file has one.
    const YAMLNode* modelsKey = nullptr;
    const YAMLNode* models = nullptr;
    if (auto index = root ? root->memberIndex("models") : std::nullopt) {
        modelsKey = root->members[*index].first.get();
        models = root->members[*index].second.get();
    }
    OurEntries ours;
    if (models && models->kind == YAMLNode::Kind::sequence && !models->flow)
        for (std::size_t i = 0; i < models->items.size(); ++i) {
            const YAMLNode* held = ours.heldBy(*models->items[i]);
            if (held && users.take(lines, *models->items[i], *held)) entries.push_back(yamlItemLines(lines, *models, i));
        }
    const std::string block = continueModelsBlock(settings, users.texts());
    const YAMLTree built = builtEntries(settings);
    auto ourEntries = std::make_shared<YAMLNode>(*built.root->member("models"));
    users.addTo(ourEntries->items);

    const OurLines earlier = ourLines(source, lines, std::move(entries), users.lines());
    auto kept = [&](const YAMLNode& keyOrItem, const YAMLNode*) {
        return !anyRangeContains(earlier.entries, keyOrItem.start.line);
    };

    LinePlan plan = yamlLinePlan(source, lines);
    plan.remove(earlier.removed);
    plan.trimBlankLines();
    // The file as it loaded, with our entries gone; ours are added below.
    std::shared_ptr<YAMLNode> expected = root ? std::make_shared<YAMLNode>(*yamlSubset(*root, kept)) : nullptr;
    const std::string header = missingHeader(root, rootIndentation);
    if (models) {
        const YAMLNode& key = *modelsKey;
        const std::string indentation = prepareModelsHeader(plan, lines, key, *models, file);
        // The block is built two spaces deep; entries at another column than the list's would not load.
        insertOurBlock(plan, key.start.line + 1, reindented(block, indentation), earlier);
        YAMLNodePtr theirs = models->kind == YAMLNode::Kind::sequence ? yamlSubset(*models, kept) : nullptr;
        auto list = theirs ? yamlWithEntries(*theirs, 0, *ourEntries) : ourEntries;
        for (auto& member : expected->members)
            if (member.first.get() == modelsKey) member.second = list;
    } else {
        const std::string appended = (root ? std::string() : header) + rootIndentation + "models:\n" +
                                     indentedBlock(block, rootIndentation);
        insertOurBlock(plan, source.tree.endMarkerLine.value_or(lines.size()), appended, earlier, true);
        if (root) expected->members.emplace_back(scalarNode("models"), ourEntries);
        else expected = std::make_shared<YAMLNode>(*loadYAMLDocument(appended).root);
    }
    if (root && !header.empty()) {
        // Below the user's leading comments and a "---", above their first setting.
        plan.insert(root->start.line, header);
        expected = std::make_shared<YAMLNode>(*yamlWithEntries(*expected, 0, *loadYAMLDocument(header).root));
    }
    refuseAliasesOfOurEntries(expected.get(), earlier, file);
    std::string result = plan.text(eol);
    requireYAMLLoadsAs(result, expected.get(), kContinueReader, file);
    return result;
}

AgentIntegrationStatus continueStatus(const ProvisioningContext& provisioner, const RelaydenSettings& settings) {
    const fs::path file = continueConfigPath(provisioner);
    const std::optional<std::string> text = ConfigFileAccess::readTextForStatus(file);
    const ConfigMatch match = text ? continueConfigMatches(*text, settings) : ConfigMatch::differs;
    return ProvisioningContext::textStatus(AgentIntegrationID::continueDev, file, text, settings, match,
                                           "Composer models installed", "Continue config not found");
}

void installContinue(const ProvisioningContext& provisioner, const RelaydenSettings& settings) {
    const fs::path file = continueConfigPath(provisioner);
    std::string existing = ConfigFileAccess::readText(file);
    std::string text = continueConfigText(existing, settings, file);
    // Other providers' keys live in this file too.
    provisioner.files().writeAll({{file, std::move(text), FileSecrecy::credentials, std::move(existing)}});
}

}  // namespace relayden
