#pragma once
// The fixed model catalogue and the forgiving resolution of requested names.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/JSONValue.h"

namespace relayden {

struct ComposerModel {
    std::string id;
    std::string name;
    double inputCost = 0;   // US dollars per million input tokens
    double outputCost = 0;  // US dollars per million output tokens
    long long contextWindow = 0;
    long long outputLimit = 0;

    bool operator==(const ComposerModel&) const = default;
    JSONValue toJSON() const;
    // Throws std::invalid_argument when a key is missing or of the wrong kind.
    static ComposerModel fromJSON(const JSONValue& value);
};

namespace ComposerModels {
inline constexpr const char* defaultModelID = "composer-2.5";
const std::vector<ComposerModel>& all();
std::set<std::string> modelIDCandidates(std::string_view name);
const ComposerModel* model(std::string_view name);
// Throws RelaydenError::notFound for an unknown name; a missing or blank name gives the default.
std::string resolvedModelID(const std::string* name);
std::string resolvedModelID(std::optional<std::string_view> name);
}  // namespace ComposerModels

}  // namespace relayden
