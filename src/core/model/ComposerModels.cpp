/*
 * Holds the fixed catalogue of composer models with their prices and limits, turns a model to and
 * from JSON, and resolves a name a client sends to a catalogue id. A name is widened into a set of
 * lower-case candidates: its last path segment, dots turned to dashes, and an -sdk suffix dropped.
 * The first catalogue entry whose id, as it is or with dashes, is in that set wins.
 */
#include "model/ComposerModels.h"

#include <stdexcept>

#include "model/RelaydenError.h"
#include "support/Text.h"

namespace relayden {

JSONValue ComposerModel::toJSON() const {
    JSONObject o;
    o.append("id", id);
    o.append("name", name);
    o.append("inputCost", inputCost);
    o.append("outputCost", outputCost);
    o.append("contextWindow", JSONValue(static_cast<double>(contextWindow)));
    o.append("outputLimit", JSONValue(static_cast<double>(outputLimit)));
    return o;
}

// Throws unless all six fields are present; the two counts are read as numbers and truncated to
// whole values.
ComposerModel ComposerModel::fromJSON(const JSONValue& v) {
    auto id = v.getString("id");
    auto name = v.getString("name");
    auto in = v.getDouble("inputCost"), out = v.getDouble("outputCost");
    auto ctx = v.getDouble("contextWindow"), lim = v.getDouble("outputLimit");
    if (!id || !name || !in || !out || !ctx || !lim) throw std::invalid_argument("Invalid model record.");
    return ComposerModel{*id, *name, *in, *out, static_cast<long long>(*ctx), static_cast<long long>(*lim)};
}

namespace ComposerModels {

const std::vector<ComposerModel>& all() {
    // Never destroyed: a run still finishing on a detached thread may price its usage while the process exits.
    static const auto& catalogue = *new std::vector<ComposerModel>{
        {"composer-2.5", "Composer 2.5", 0.5, 2.5, 200000, 65536},
        {"composer-2.5-fast", "Composer 2.5 Fast", 3.0, 15.0, 200000, 65536},
        {"grok-4.6", "Grok 4.6", 2.0, 6.0, 256000, 65536},
        {"grok-4.6-fast", "Grok 4.6 Fast", 4.0, 12.0, 256000, 65536},
        {"grok-4.5", "Grok 4.5", 2.0, 6.0, 200000, 65536},
        {"grok-4.5-fast", "Grok 4.5 Fast", 4.0, 18.0, 200000, 65536},
    };
    // The vector is never freed, so the pointers that model returns into it stay valid for the
    // whole process.
    return catalogue;
}

std::set<std::string> modelIDCandidates(std::string_view name) {
    std::string t = text::lower(text::trim(name));
    std::set<std::string> out;
    if (t.empty()) return out;
    auto pieces = text::split(t, '/');
    std::string last = pieces.empty() ? t : std::string(pieces.back());
    // Example: "Vendor/Composer-2.5-SDK" starts from vendor/composer-2.5-sdk and composer-2.5-sdk.
    // The loop then adds their dashed forms, the stems composer-2.5 and composer-2-5, and the same
    // stems with vendor/ in front.
    std::set<std::string> start{t, last};
    out = start;
    for (const auto& e : start) {
        out.insert(text::replaceAll(e, ".", "-"));
        if (text::endsWith(e, "-sdk")) {
            std::string stem = e.substr(0, e.size() - 4);
            out.insert(stem);
            out.insert(text::replaceAll(stem, ".", "-"));
        }
    }
    return out;
}

namespace {
bool matches(const ComposerModel& m, const std::set<std::string>& candidates) {
    return candidates.count(text::lower(m.id)) || candidates.count(text::lower(text::replaceAll(m.id, ".", "-")));
}
}  // namespace

const ComposerModel* model(std::string_view name) {
    auto candidates = modelIDCandidates(name);
    if (candidates.empty()) return nullptr;
    for (const auto& m : all())
        if (matches(m, candidates)) return &m;
    return nullptr;
}

std::string resolvedModelID(std::optional<std::string_view> name) {
    // A missing or blank name takes the default; a name that matches no catalogue entry throws
    // notFound rather than passing through.
    if (!name || text::isBlank(*name)) return defaultModelID;
    if (auto m = model(*name)) return m->id;
    throw RelaydenError::notFound();
}

std::string resolvedModelID(const std::string* name) {
    return resolvedModelID(name ? std::optional<std::string_view>(*name) : std::nullopt);
}

}  // namespace ComposerModels
}  // namespace relayden
