/*
 * Finds where a name sits in a list of property names: by exact spelling, by canonical form or by
 * normalised name key, always giving the first match. When mapped() holds, the constructor fills
 * three maps once and each lookup is one probe. Otherwise each lookup scans the names in order.
 */
#include "tools/PropertyNameIndex.h"

#include "support/Text.h"

namespace relayden::OpenAICompatibility {

namespace {

std::optional<std::size_t> position(const auto& map, const auto& key) {
    auto found = map.find(key);
    if (found == map.end()) return std::nullopt;
    return found->second;
}

}  // namespace

PropertyNameIndex::PropertyNameIndex(std::vector<std::string> names) : names_(std::move(names)) {
    if (!mapped()) return;
    // The first of each stays.
    for (std::size_t i = 0; i < names_.size(); ++i) {
        exact_.try_emplace(names_[i], i);
        canonical_.try_emplace(text::canonicalForm(names_[i]), i);
        // A name with a blank key is left out, so a query with a blank key finds nothing in
        // normalized_.
        if (auto key = text::nameKey(names_[i]); !key.empty()) normalized_.try_emplace(std::move(key), i);
    }
}

std::optional<std::size_t> PropertyNameIndex::exact(std::string_view name) const {
    // Both paths give the lowest matching index: the scan stops at the first hit, and try_emplace
    // kept the first.
    if (mapped()) return position(exact_, std::string(name));
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == name) return i;
    return std::nullopt;
}

std::optional<std::size_t> PropertyNameIndex::canonical(std::string_view name) const {
    if (mapped()) return position(canonical_, text::canonicalForm(name));
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (text::canonicalEquals(names_[i], name)) return i;
    return std::nullopt;
}

std::optional<std::size_t> PropertyNameIndex::normalized(std::string_view name) const {
    if (mapped()) return position(normalized_, text::nameKey(name));
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (text::sameNormalizedName(names_[i], name)) return i;
    return std::nullopt;
}

}  // namespace relayden::OpenAICompatibility
