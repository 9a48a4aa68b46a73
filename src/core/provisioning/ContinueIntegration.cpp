#include "provisioning/ContinueIntegration.h"

#include <algorithm>
#include <vector>

#include "model/ComposerModels.h"
#include "provisioning/AgentProvisioner.h"
#include "provisioning/ConfigEditRefusal.h"
#include "provisioning/YAMLMarkerEditing.h"
#include "support/Text.h"

namespace relayden {

namespace fs = std::filesystem;

namespace {

// Continue refuses a configuration without these; a file we create from nothing needs them.
const std::pair<const char*, const char*> kRequiredHeader[] = {{"name", "Relayden"}, {"version", "1.0.0"}};

bool hasMember(const YAMLNode* mapping, std::string_view key) { return mapping && mapping->memberIndex(key); }

// The header keys the file lacks, "schema" with them when it is missing too.
std::vector<std::pair<std::string, std::string>> missingHeader(const YAMLNode* root) {
    std::vector<std::pair<std::string, std::string>> missing;
    for (const auto& [key, value] : kRequiredHeader)
        if (!hasMember(root, key)) missing.emplace_back(key, value);
    if (!missing.empty() && !hasMember(root, "schema")) missing.emplace_back("schema", "v1");
    return missing;
}

// The block with its entries at `indentation` instead of the two spaces it is built with.
std::string reindented(std::string_view block, std::string_view indentation) {
    std::vector<std::string> lines;
    for (std::string_view line : text::components(block, "\n"))
        lines.push_back(std::string(indentation) + std::string(line.substr(2)));
    return text::join(lines, "\n");
}

std::string lineTag(const YAMLNode& node) { return "on line " + std::to_string(node.start.line + 1); }

// Our block as the reader loads it: its entries are the "models" member's items.
YAMLDocument expectedEntries(const RelaydenSettings& settings) {
    return loadSingleYAMLDocument("models:\n" + continueModelsBlock(settings));
}

// What the user wrote: the top-level mapping without our entries (those starting in
// `ours`), without header keys we added, and without a "models" left empty.
YAMLNodePtr usersView(const YAMLNode* root, const std::vector<LineRange>& ours,
                      const std::vector<std::pair<std::string, std::string>>& addedHeader) {
    auto view = std::make_shared<YAMLNode>();
    view->kind = YAMLNode::Kind::mapping;
    if (!root) return view;
    auto added = [&](std::string_view name) {
        return std::any_of(addedHeader.begin(), addedHeader.end(), [&](const auto& h) { return h.first == name; });
    };
    for (const auto& [key, value] : root->members) {
        auto name = key->scalar();
        if (name && added(*name)) continue;
        if (name != std::string_view("models") ||
            (!value->isNull() && value->resolved().kind != YAMLNode::Kind::sequence)) {
            view->members.emplace_back(key, value);
            continue;
        }
        // A "models" without entries of the user's counts as none: we may have written the key.
        if (value->isNull()) continue;
        auto models = std::make_shared<YAMLNode>(value->resolved());
        std::erase_if(models->items, [&](const YAMLNodePtr& item) { return anyRangeContains(ours, item->start.line); });
        if (!models->items.empty()) view->members.emplace_back(key, models);
    }
    return view;
}

// The line of the top-level "models" made ready to take our block; the indentation
// our entries need there. Refuses a "models" our lines cannot join.
std::string prepareModelsHeader(std::vector<std::string>& lines, const YAMLNode& key, const YAMLNode& value,
                                const fs::path& file) {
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
        std::string& line = lines[key.start.line];
        std::string_view content = yamlLineContent(line);
        std::string_view head = content.substr(0, value.start.column);
        head = head.substr(0, head.find_last_not_of(" \t") + 1);
        std::string_view comment = text::trimWhitespace(content.substr(value.end.column));
        const std::string lineEnd(line.substr(content.size()));
        line = std::string(head) + (comment.empty() ? "" : " " + std::string(comment)) + lineEnd;
    }
    return std::string(key.start.column + 2, ' ');
}

}  // namespace

fs::path continueConfigPath(const AgentProvisioner& provisioner) {
    return provisioner.folderFromEnvironment("CONTINUE_GLOBAL_DIR").value_or(provisioner.homeDirectory() / ".continue") /
           "config.yaml";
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
    YAMLDocument document;
    const YAMLNode* loaded = loadedYAMLRoot(text, document, YAMLNode::Kind::mapping);
    if (!loaded) return false;
    const YAMLNode& root = *loaded;
    // Without these Continue does not load the file at all.
    for (const auto& [key, value] : kRequiredHeader)
        if (!root.memberIndex(key)) return false;
    const YAMLNode* models = root.member("models");
    if (!models || models->resolved().kind != YAMLNode::Kind::sequence) return false;
    auto isOurs = [&](const ComposerModel& model, const YAMLNodePtr& entry) {
        const YAMLNode& e = entry->resolved();
        auto field = [&](std::string_view key) { return e.member(key) ? e.member(key)->scalar() : std::nullopt; };
        return e.kind == YAMLNode::Kind::mapping && field("name") == model.name && field("model") == model.id &&
               field("provider") == std::string_view("openai") && field("apiBase") == settings.baseURL() &&
               field("apiKey") == std::string_view(ProvisionerText::placeholderClientKey);
    };
    for (const auto& model : ComposerModels::all()) {
        const auto& entries = models->resolved().items;
        if (std::none_of(entries.begin(), entries.end(), [&](const YAMLNodePtr& e) { return isOurs(model, e); }))
            return false;
    }
    return true;
}

std::string continueConfigText(std::string_view existing, const RelaydenSettings& settings, const fs::path& file) {
    const std::string_view eol = ConfigFileAccess::lineEnding(existing);
    const MarkedBlocks old = findMarkedBlocks(existing, YAMLMarkers::continueStart, YAMLMarkers::continueEnd);
    if (old.unmatchedStart)
        refuseEdit(file,
                   unmatchedMarkerReason(*old.unmatchedStart, YAMLMarkers::continueStart, YAMLMarkers::continueEnd));
    std::string base = withoutSurroundingBlankLines(withoutLines(existing, old.blocks));
    if (!base.empty()) base += eol;
    const YAMLDocument document = loadYAMLForEdit(base, file);
    const YAMLNode* root = blockMappingRoot(document, file);
    const std::string rootIndentation(root ? root->start.column : 0, ' ');

    std::vector<std::string> lines = linesKeepingEnds(base);
    const std::string block = continueModelsBlock(settings);
    if (auto at = root ? root->memberIndex("models") : std::nullopt) {
        const YAMLNode& key = *root->members[*at].first;
        std::string indentation = prepareModelsHeader(lines, key, *root->members[*at].second, file);
        // The block is built two spaces deep; entries at another column than the list's would not load.
        insertLines(lines, key.start.line + 1, reindented(block, indentation), eol);
    } else {
        std::string models = rootIndentation + "models:\n" + indentedBlock(block, rootIndentation);
        lines = linesKeepingEnds(withYAMLBlockAppended(base, document.endMarkerLine, models, eol));
    }
    const auto header = missingHeader(root);
    if (!header.empty()) {
        std::vector<std::string> headerLines;
        for (const auto& [key, value] : header) headerLines.push_back(rootIndentation + key + ": " + value);
        // After a "---", which must stay the document's first line.
        insertLines(lines, document.startMarkerLine ? *document.startMarkerLine + 1 : 0,
                    text::join(headerLines, "\n") + (base.empty() ? "" : "\n"), eol);
    }
    std::string result = joinedLines(lines);

    // Read back: our entries as built, first in the list; everything else as it loaded before.
    const YAMLDocument written = loadEditedYAML(result, file);
    const YAMLNode* after = written.root ? &written.root->resolved() : nullptr;
    const YAMLNode* models = after ? after->member("models") : nullptr;
    const std::vector<LineRange> ours =
        findMarkedBlocks(result, YAMLMarkers::continueStart, YAMLMarkers::continueEnd).blocks;
    const YAMLDocument expectedDocument = expectedEntries(settings);
    const auto& expected = expectedDocument.root->member("models")->items;
    bool holdsOurs = models && models->resolved().kind == YAMLNode::Kind::sequence &&
                     models->resolved().items.size() >= expected.size();
    for (std::size_t i = 0; holdsOurs && i < expected.size(); ++i) {
        const YAMLNode& entry = *models->resolved().items[i];
        holdsOurs = anyRangeContains(ours, entry.start.line) && yamlEqual(entry, *expected[i]);
    }
    if (!holdsOurs) refuseUnverifiedEdit(file, "would not put Relayden's models first in the \"models\" list");

    // The user's settings as the file loaded before; when an earlier block of ours broke
    // it, as what remains without that block.
    YAMLDocument original;
    const YAMLNode* originalRoot = loadedYAMLRoot(existing, original, YAMLNode::Kind::mapping);
    YAMLNodePtr before = originalRoot ? usersView(originalRoot, old.blocks, {}) : usersView(root, {}, {});
    if (!yamlEqual(*before, *usersView(after, ours, header)))
        refuseUnverifiedEdit(file, "would change settings outside Relayden's models");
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
    std::string existing = ConfigFileAccess::readText(file);
    std::string text = continueConfigText(existing, settings, file);
    // Other providers' keys live in this file too.
    provisioner.files().writeAll({{file, std::move(text), FileSecrecy::credentials, std::move(existing)}});
}

}  // namespace relayden
