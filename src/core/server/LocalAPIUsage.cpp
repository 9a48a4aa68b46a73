/*
 * Reads token counts from an OpenAI-style answer's "usage" object, taking either the Responses or
 * the Chat Completions field names, prices them from the matching composer model, and builds the
 * per-request event the observer receives. usage() runs a cheap substring test before parsing and
 * turns a parse failure into no usage.
 */
#include "server/LocalAPIUsage.h"

#include <algorithm>
#include <cmath>

#include "model/ComposerModels.h"
#include "support/JSONReader.h"
#include "support/LooseJSON.h"
#include "support/Text.h"

namespace relayden::LocalAPI {

namespace {
const ComposerModel& priceSource(const std::string& name) {
    // A model matches when a candidate equals its lowercased id or that id with dots turned to
    // dashes; with no match, the first listed model prices the request.
    auto candidates = ComposerModels::modelIDCandidates(name);
    for (const auto& model : ComposerModels::all()) {
        if (candidates.count(text::lower(model.id))) return model;
        if (candidates.count(text::lower(text::replaceAll(model.id, ".", "-")))) return model;
    }
    return ComposerModels::all().front();
}

std::optional<std::int64_t> firstInt(const JSONValue& object, const char* a, const char* b) {
    // The first name wins; the second is read only when the first is absent or yields no integer.
    if (auto v = LooseJSON::clampedInteger(object.get(a))) return v;
    return LooseJSON::clampedInteger(object.get(b));
}
}  // namespace

LocalAPIUsage usageFromObject(const JSONValue& object, const JSONValue& usage) {
    LocalAPIUsage out;
    out.inputTokens = firstInt(usage, "input_tokens", "prompt_tokens").value_or(0);
    out.outputTokens = firstInt(usage, "output_tokens", "completion_tokens").value_or(0);
    std::optional<std::int64_t> cached;
    if (auto details = usage.get("input_tokens_details"); details && details->isObject())
        cached = LooseJSON::clampedInteger(details->get("cached_tokens"));
    // Cached tokens come from input_tokens_details first, and from prompt_tokens_details only when
    // that gives none.
    if (!cached)
        if (auto details = usage.get("prompt_tokens_details"); details && details->isObject())
            cached = LooseJSON::clampedInteger(details->get("cached_tokens"));
    out.cachedInputTokens = cached.value_or(0);
    // A missing or blank model field is priced as the default model.
    auto model = LooseJSON::trimmedString(object.get("model")).value_or(ComposerModels::defaultModelID);
    const auto& price = priceSource(model);
    // Cached tokens are not billed, and the rest is floored at zero. Rates are per million tokens:
    // inputCost 3, outputCost 15, 1000 input, 400 cached and 200 output give (3×600 + 15×200) /
    // 1e6 = 0.0048 dollars.
    double billedInput = static_cast<double>(std::max<std::int64_t>(out.inputTokens - out.cachedInputTokens, 0));
    out.costDollars = (price.inputCost * billedInput + price.outputCost * static_cast<double>(out.outputTokens)) / 1000000.0;
    return out;
}

std::optional<LocalAPIUsage> usageFromObject(const JSONValue& object) {
    auto usage = object.get("usage");
    if (!usage || !usage->isObject()) return std::nullopt;
    return usageFromObject(object, *usage);
}

std::optional<LocalAPIUsage> usage(const HTTPResponse& response) {
    if (response.status >= 400) return std::nullopt;
    if (response.body.find("\"usage\"") == std::string::npos) return std::nullopt;
    try {
        auto object = JSONReader::parse(response.body);
        if (!object.isObject()) return std::nullopt;
        return usageFromObject(object);
    } catch (const JSONReadError&) {
        return std::nullopt;
    }
}

std::int64_t elapsedMilliseconds(std::chrono::steady_clock::time_point start) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    return ms < 0 ? 0 : ms;
}

LocalAPIRequestEvent requestEvent(const std::string& method, const std::string& path, std::int64_t status,
                                  std::chrono::steady_clock::time_point started, bool streaming,
                                  std::optional<LocalAPIUsage> usage) {
    LocalAPIRequestEvent event;
    event.method = method;
    event.path = path;
    event.status = status;
    event.durationMilliseconds = elapsedMilliseconds(started);
    event.streaming = streaming;
    event.usage = std::move(usage);
    event.finishedAt = std::chrono::system_clock::now();
    return event;
}

}  // namespace relayden::LocalAPI
