#pragma once
// A tool's property names, looked up the three ways the mapping compares names: spelt exactly so,
// canonically equal (equal NFC forms), or the same normalised name (text::sameNormalizedName). Each
// lookup answers the position of the first such name. A few names are looked through in place;
// many go through maps built with the index: a client tool may declare thousands, and the mapping
// asks about them many times per request.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace relayden::OpenAICompatibility {

class PropertyNameIndex {
public:
    // Below this many names a pass costs less than the maps.
    static constexpr std::size_t mappedFrom = 32;

    explicit PropertyNameIndex(std::vector<std::string> names);

    const std::vector<std::string>& names() const { return names_; }
    bool mapped() const { return names_.size() >= mappedFrom; }

    std::optional<std::size_t> exact(std::string_view name) const;
    std::optional<std::size_t> canonical(std::string_view name) const;
    std::optional<std::size_t> normalized(std::string_view name) const;
    // The name propertyName({name}, names) finds: canonically equal, else the same normalised name.
    std::optional<std::size_t> find(std::string_view name) const {
        if (auto at = canonical(name)) return at;
        return normalized(name);
    }

private:
    std::vector<std::string> names_;
    // Empty below mappedFrom names.
    std::unordered_map<std::string, std::size_t> exact_, canonical_, normalized_;
};

}  // namespace relayden::OpenAICompatibility
