/*
 * Keeps one provider entry that points at the local server in an editor's chat language-model
 * list. The variant list fixes the search order, and chooseVSCodeProfile picks the variant whose
 * most specific known path exists; both status and install find their target file through that
 * choice. vscodeStatus reports installed when the file of any variant already holds a matching
 * entry, and otherwise reports on the chosen variant's file. installVSCode opens that file as
 * JSONC and leaves it alone when an entry already matches. Otherwise it merges into the entries
 * ourVSCodeEntries claims, or appends a fresh entry, and it writes only when the text changed.
 */
#include "provisioning/VSCodeIntegration.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "http/HostHeader.h"
#include "model/ComposerModels.h"
#include "provisioning/JSONCFiles.h"
#include "provisioning/ProvisioningContext.h"
#include "support/Text.h"

namespace relayden {

namespace fs = std::filesystem;

namespace {

constexpr const char* providerKind = "openai-compatible";

// A null or non-string value never equals. Whitespace around the user's text is ignored, so a
// stored "  x " equals "x".
bool trimmedStringEquals(const JSONValue* value, std::string_view expected) {
    return value && value->stringValue() && text::trim(*value->stringValue()) == expected;
}

}  // namespace

// The four paths nest. For "Code" under a config home H they are H/Code, H/Code/User,
// H/Code/User/settings.json and H/Code/User/chatLanguageModels.json.
fs::path VSCodeUserDataProfile::variantFolder(const fs::path& configHome) const {
    return configHome / applicationSupportName;
}
fs::path VSCodeUserDataProfile::userFolder(const fs::path& configHome) const {
    return variantFolder(configHome) / "User";
}
fs::path VSCodeUserDataProfile::settingsURL(const fs::path& configHome) const {
    return userFolder(configHome) / "settings.json";
}
fs::path VSCodeUserDataProfile::languageModelsURL(const fs::path& configHome) const {
    return userFolder(configHome) / "chatLanguageModels.json";
}

// Built once on first call. The order is the search order of chooseVSCodeProfile, and front() is
// its fallback.
const std::vector<VSCodeUserDataProfile>& vscodeProfiles() {
    static const std::vector<VSCodeUserDataProfile> profiles = {
        {"Code"}, {"Code - Insiders"}, {"VSCodium"}, {"Cursor"}, {"Windsurf"}};
    return profiles;
}

// The outer loop goes from the most specific place to the least, and the inner loop goes over
// variants. A deeper path in a later variant therefore beats a bare folder in an earlier one.
// Example: if only H/Code exists and H/VSCodium/User/settings.json exists, VSCodium is chosen,
// because the settings level is tried before the variant-folder level. Existence comes only from
// the `exists` predicate.
VSCodeUserDataProfile chooseVSCodeProfile(const fs::path& configHome,
                                          const std::function<bool(const fs::path&)>& exists) {
    using Place = fs::path (VSCodeUserDataProfile::*)(const fs::path&) const;
    for (Place place : {&VSCodeUserDataProfile::languageModelsURL, &VSCodeUserDataProfile::settingsURL,
                        &VSCodeUserDataProfile::userFolder, &VSCodeUserDataProfile::variantFolder}) {
        for (const auto& profile : vscodeProfiles())
            if (exists((profile.*place)(configHome))) return profile;
    }
    // Nothing exists at any level, so the first variant is used.
    return vscodeProfiles().front();
}

VSCodeUserDataProfile selectedVSCodeProfile(const ProvisioningContext& provisioner) {
    return chooseVSCodeProfile(provisioner.configHomeDirectory(), ConfigFileAccess::exists);
}

// One path per variant, in variant order, whether or not the file exists.
std::vector<fs::path> vscodeLanguageModelsURLs(const ProvisioningContext& provisioner) {
    std::vector<fs::path> urls;
    for (const auto& profile : vscodeProfiles())
        urls.push_back(profile.languageModelsURL(provisioner.configHomeDirectory()));
    return urls;
}

std::vector<fs::path> vscodeSettingsURLs(const ProvisioningContext& provisioner) {
    std::vector<fs::path> urls;
    for (const auto& profile : vscodeProfiles()) urls.push_back(profile.settingsURL(provisioner.configHomeDirectory()));
    return urls;
}

// The models list holds the id of every catalogue model, in ComposerModels::all() order.
JSONObject vscodeEntry(const RelaydenSettings& settings) {
    JSONArray models;
    for (const auto& model : ComposerModels::all()) models.push_back(model.id);
    JSONObject entry;
    entry.set("name", RelaydenBrand::displayName);
    entry.set("provider", providerKind);
    entry.set("baseUrl", settings.baseURL());
    entry.set("models", std::move(models));
    return entry;
}

// Name, provider and baseUrl are compared after trimming. Other members the user added do not
// affect the result.
bool vscodeEntryMatches(const JSONValue& element, const RelaydenSettings& settings) {
    if (!element.isObject()) return false;
    if (!trimmedStringEquals(element.get("name"), RelaydenBrand::displayName) ||
        !trimmedStringEquals(element.get("provider"), providerKind) ||
        !trimmedStringEquals(element.get("baseUrl"), settings.baseURL()))
        return false;
    // Our models by their ids; what else the list holds is the user's.
    const JSONArray* models = element.getArray("models");
    // Each catalogue id must appear as a string element. Object elements and extra ids are allowed
    // but never count as one of ours. With an empty catalogue, a present models array is enough.
    return models && std::all_of(ComposerModels::all().begin(), ComposerModels::all().end(), [&](const ComposerModel& model) {
        return std::any_of(models->begin(), models->end(),
                           [&](const JSONValue& m) { return m.stringValue() && *m.stringValue() == model.id; });
    });
}

namespace {

// Where an entry named as ours points, when that is a loopback address.
struct LoopbackAddress {
    std::optional<std::uint16_t> port;  // nullopt when the address names none
};

std::optional<LoopbackAddress> loopbackAddress(const JSONValue& element) {
    if (!element.isObject() || !trimmedStringEquals(element.get("name"), RelaydenBrand::displayName)) return std::nullopt;
    const std::string* url = element.getString("baseUrl");
    if (!url) return std::nullopt;
    std::string_view rest = text::trim(*url);
    for (std::string_view scheme : {"http://", "https://"}) {
        if (rest.size() < scheme.size() || !text::equalsIgnoringASCIICase(rest.substr(0, scheme.size()), scheme)) continue;
        const std::string_view host = rest.substr(scheme.size()).substr(0, rest.substr(scheme.size()).find_first_of("/?#"));
        const auto split = HostHeader::splitPort(host);
        if (!split || !HostHeader::namesLoopback(host)) return std::nullopt;
        // No port is written, so the port stays nullopt; ourVSCodeEntries treats that as our port.
        if (split->port.empty()) return LoopbackAddress{};
        auto port = text::parseInt(split->port);
        // A port that does not parse, or falls outside 0–65535, makes the entry not ours.
        if (!port || *port < 0 || *port > 65535) return std::nullopt;
        return LoopbackAddress{static_cast<std::uint16_t>(*port)};
    }
    // Any other scheme, or a text shorter than the scheme, is not ours.
    return std::nullopt;
}

}  // namespace

// Sorts the named loopback entries into three groups. Entries on our port or on no port win
// outright. Example: with settings.port 8080 and entries on 9000 and 9001, neither matching, the
// result is elsewhere.size() == 2, so empty; with only the 9000 entry, it is {that index}. Indices
// come out ascending.
std::vector<std::size_t> ourVSCodeEntries(const JSONArray& entries, const RelaydenSettings& settings) {
    std::vector<std::size_t> ours, elsewhere, oursElsewhere;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto address = loopbackAddress(entries[i]);
        if (!address) continue;
        if (!address->port || *address->port == settings.port) {
            ours.push_back(i);
            continue;
        }
        elsewhere.push_back(i);
        // A copy of the settings on that entry's port, so the full match is checked as it would be
        // for an install on that port.
        RelaydenSettings there = settings;
        there.port = *address->port;
        if (vscodeEntryMatches(entries[i], there)) oursElsewhere.push_back(i);
    }
    if (!ours.empty()) return ours;
    if (oursElsewhere.size() == 1) return oursElsewhere;
    if (elsewhere.size() == 1) return elsewhere;
    return {};
}

bool vscodeConfigMatches(const ProvisioningContext& provisioner, const fs::path& file, const RelaydenSettings& settings) {
    (void)provisioner;
    // A missing file, or one that does not hold an array, is never a match.
    auto entries = readJSONCFile(file);
    if (!entries || !entries->isArray()) return false;
    return std::any_of(entries->arrayValue()->begin(), entries->arrayValue()->end(),
                       [&](const JSONValue& element) { return vscodeEntryMatches(element, settings); });
}

AgentIntegrationStatus vscodeStatus(const ProvisioningContext& provisioner, const RelaydenSettings& settings) {
    // The first variant file, in variant order, that already matches is reported as installed. A
    // file that cannot be read is skipped here.
    for (const auto& file : vscodeLanguageModelsURLs(provisioner)) {
        try {
            if (vscodeConfigMatches(provisioner, file, settings))
                return AgentIntegrationStatus{AgentIntegrationID::vscode, true, file.string(),
                                              "Model metadata installed", true};
        } catch (const ConfigUnreadable&) {
            // Another editor's file; the one the install writes is said below.
        }
    }
    // The file the install would write. Reading it again here lets an unreadable target raise its
    // error instead of being skipped.
    const fs::path target = selectedVSCodeProfile(provisioner).languageModelsURL(provisioner.configHomeDirectory());
    // False here; read again so that a target it cannot read is said.
    const bool matches = vscodeConfigMatches(provisioner, target, settings);
    return ProvisioningContext::fileStatus(AgentIntegrationID::vscode, target, settings, matches, "",
                                           "VS Code chatLanguageModels.json not found");
}

void installVSCode(const ProvisioningContext& provisioner, const RelaydenSettings& settings) {
    const fs::path target = selectedVSCodeProfile(provisioner).languageModelsURL(provisioner.configHomeDirectory());
    // A missing file starts as an empty array. A file that holds anything other than an array is
    // refused before any edit.
    JSONCDocument models = openJSONCFile(target, JSONArray{});
    models.requireArray();
    // A copy of the entries before the edit. The indices from ourVSCodeEntries refer to this copy.
    const JSONArray entries = *models.value().arrayValue();
    if (std::none_of(entries.begin(), entries.end(), [&](const JSONValue& e) { return vscodeEntryMatches(e, settings); })) {
        const std::vector<std::size_t> ours = ourVSCodeEntries(entries, settings);
        if (ours.empty()) {
            models.append({}, vscodeEntry(settings));
        } else {
            // The first of ours takes our values where they differ and keeps what the user added
            // to it; the models the user added to any of ours stay in it.
            JSONValue entry = entries[ours.front()];
            // Keys whose trimmed value already equals ours are left as the user wrote them. Only
            // keys that differ take our value.
            const JSONObject built = vscodeEntry(settings);
            for (const char* key : {"name", "provider", "baseUrl"})
                if (!trimmedStringEquals(entry.get(key), *built.find(key)->stringValue()))
                    entry.objectValue()->set(key, *built.find(key));
            // Starts from the first entry's own models. `add` skips any element already present,
            // comparing by JSON value, so ids and objects are never duplicated.
            JSONArray listed;
            if (const JSONArray* own = entry.getArray("models")) listed = *own;
            auto add = [&](const JSONValue& model) {
                if (std::find(listed.begin(), listed.end(), model) == listed.end()) listed.push_back(model);
            };
            // Models from the other claimed entries come next, then every catalogue id, so the
            // merged list keeps the user's order first.
            for (std::size_t i = 1; i < ours.size(); ++i)
                if (const JSONArray* other = entries[ours[i]].getArray("models"))
                    for (const auto& model : *other) add(model);
            for (const auto& id : *built.find("models")->arrayValue()) add(id);
            entry.objectValue()->set("models", std::move(listed));
            // Removes the later claimed entries from the back. Their indices are ascending, so
            // removing one never shifts one still to be removed, or the first.
            for (std::size_t i = ours.size(); i-- > 1;) models.remove({JSONCDocument::Step::element(ours[i])});
            // set edits only the members that differ, so the rest of the first entry's text stays
            // as the user wrote it.
            models.set({JSONCDocument::Step::element(ours.front())}, entry);
        }
    }
    // addWriteIfChanged adds nothing for an unchanged document, so a file that already matched is
    // not rewritten.
    std::vector<PlannedWrite> writes;
    addWriteIfChanged(writes, models);
    provisioner.files().writeAll(writes);
}

}  // namespace relayden
