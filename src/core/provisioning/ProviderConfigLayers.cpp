/*
 * Reads and writes a provider entry spread over an agent's layered config files. target picks the
 * file to write, merged and mergedConfig reproduce the agent's own merge, and providerLayersMatch
 * checks the merged view. installProviderLayers opens every file but edits our entry only in the
 * target. It changes the allow and deny lists wherever they sit and sends every changed file to a
 * single writeAll.
 */
#include "provisioning/ProviderConfigLayers.h"

#include <algorithm>
#include <memory>

#include "provisioning/ProviderEntry.h"
#include "provisioning/ProvisioningContext.h"

namespace relayden {

namespace fs = std::filesystem;

namespace {

constexpr const char* kEnabled = "enabled_providers";
constexpr const char* kDisabled = "disabled_providers";

// Exact equality with "relayden": a padded or differently cased entry does not count.
bool listsRelayden(const JSONArray& list) {
    return std::any_of(list.begin(), list.end(), [](const JSONValue& v) { return v == JSONValue(ProvisionerText::providerID); });
}

}  // namespace

fs::path ProviderConfigLayers::target() const {
    // Walks back from the last file to defaultFile, so files before the default are never targets.
    // Example: [config.json, opencode.json, opencode.jsonc] with default 1 and only config.json
    // present gives opencode.json.
    for (std::size_t i = files.size(); i-- > defaultFile;)
        if (ConfigFileAccess::exists(files[i])) return files[i];
    return files[defaultFile];
}

std::optional<JSONValue> ProviderConfigLayers::merged() const {
    JSONValue result{JSONObject{}};
    for (const auto& file : files) {
        // An empty or absent file is skipped; a later file that is not an object makes the whole
        // merge nullopt.
        auto value = readJSONCFile(file, EmptyJSONFile::likeNoFile);
        if (!value) continue;
        if (!value->isObject()) return std::nullopt;
        result = mergedConfig(std::move(result), *value);
    }
    return result;
}

JSONValue mergedConfig(JSONValue lower, const JSONValue& upper) {
    // Anything other than two objects is replaced whole, so lists never merge: {a:{x:1}, l:[1]}
    // under {a:{y:2}, l:[2]} gives {a:{x:1,y:2}, l:[2]}.
    if (!lower.isObject() || !upper.isObject()) return upper;
    JSONObject& into = *lower.objectValue();
    for (const auto& member : *upper.objectValue()) {
        JSONValue* existing = into.find(member.key);
        if (existing) *existing = mergedConfig(std::move(*existing), member.value);
        else into.append(member.key, member.value);
    }
    return lower;
}

bool relaydenProviderAllowed(const JSONValue& config) {
    // A missing list imposes no restriction, and a member that getArray does not return as a list
    // is treated the same way.
    const JSONArray* enabled = config.getArray(kEnabled);
    const JSONArray* disabled = config.getArray(kDisabled);
    return (!enabled || listsRelayden(*enabled)) && (!disabled || !listsRelayden(*disabled));
}

bool providerLayersMatch(const ProviderConfigLayers& layers, const JSONObject& built) {
    // Every file read first: one the install would refuse is said, wherever it stands.
    auto config = layers.merged();
    // An entry found only in other layers does not count unless the target file exists.
    if (!ConfigFileAccess::exists(layers.target()) || !config || !relaydenProviderAllowed(*config)) return false;
    const JSONValue* providers = config->get("provider");
    return providers && looselyHolds(providers->get(ProvisionerText::providerID), JSONValue(built));
}

void installProviderLayers(const ConfigFileAccess& access, const ProviderConfigLayers& layers,
                           const JSONValue& newFile, const JSONObject& built,
                           const std::function<void(JSONCDocument&, const JSONValue&)>& edit) {
    const fs::path target = layers.target();
    const JSONCDocument::Path entry = {"provider", ProvisionerText::providerID};
    std::vector<std::unique_ptr<JSONCDocument>> documents;
    std::size_t targetIndex = 0;
    JSONValue merged{JSONObject{}};
    for (const auto& file : layers.files) {
        if (file == target) {
            // target() returns one of files, so some pass takes this branch and sets targetIndex.
            targetIndex = documents.size();
            documents.push_back(std::make_unique<JSONCDocument>(openJSONCFile(file, newFile, EmptyJSONFile::likeNoFile)));
        } else {
            // Read as the status reads it: only where nothing is there, or nothing is in it, is there no file.
            std::string text = ConfigFileAccess::readText(file);
            if (text.empty()) continue;
            documents.push_back(std::make_unique<JSONCDocument>(std::move(text), file));
        }
        // requireObject runs on every document before any edit, so a refused file stops the
        // install before writeAll.
        documents.back()->requireObject();
        // merged is built before our edit, so edit receives the files as they stood when read.
        merged = mergedConfig(std::move(merged), documents.back()->value());
    }
    JSONCDocument& ours = *documents[targetIndex];
    // What a file below adds to our entry is the user's, as what they add to it here is.
    setLocalProvider(ours, entry, built);
    edit(ours, merged);
    // The allow-list that counts is the last file's that has one.
    for (std::size_t i = documents.size(); i-- > 0;) {
        const JSONValue* enabled = documents[i]->value().get(kEnabled);
        if (!enabled) continue;
        if (enabled->arrayValue() && !listsRelayden(*enabled->arrayValue()))
            documents[i]->append({kEnabled}, ProvisionerText::providerID);
        break;
    }
    // Removed from the deny-list in every file, not only in the last file that has one.
    for (auto& document : documents)
        document->removeElements({kDisabled}, [](const JSONValue& v) { return v == JSONValue(ProvisionerText::providerID); });

    std::vector<PlannedWrite> writes;
    // Other providers' keys live in these files too.
    for (const auto& document : documents) addWriteIfChanged(writes, *document, FileSecrecy::credentials);
    access.writeAll(writes);
}

}  // namespace relayden
