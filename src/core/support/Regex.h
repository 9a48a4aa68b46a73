#pragma once
// ICU regular expressions (the syntax of clients' schema patterns and of our own), compiled once
// and cached, matched under a time limit: a match that runs past the limit counts as no match.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace relayden::text {

struct RegexMatch {
    // Byte ranges of the groups; group 0 is the whole match. nullopt: group did not take part.
    std::vector<std::optional<std::pair<std::size_t, std::size_t>>> groups;
    std::string_view subject;

    std::string_view group(std::size_t i) const;
    bool matched(std::size_t i) const { return i < groups.size() && groups[i].has_value(); }
    std::size_t begin() const { return groups[0]->first; }
    std::size_t end() const { return groups[0]->second; }
};

class Regex {
public:
    enum Flags : unsigned { None = 0, CaseInsensitive = 1, Multiline = 2, DotAll = 4, Comments = 8 };

    // nullptr when the pattern does not compile.
    static std::shared_ptr<const Regex> get(std::string_view pattern, unsigned flags = None);
    // The same without the cache, for callers that bound their own.
    static std::shared_ptr<const Regex> compile(std::string_view pattern, unsigned flags = None);

    std::optional<RegexMatch> firstMatch(std::string_view s, std::size_t from = 0) const;
    bool search(std::string_view s) const { return searchWithinTimeLimit(s).value_or(false); }
    // Whether s holds a match; nullopt when the search ran past the time limit (or `steps`, when given).
    std::optional<bool> searchWithinTimeLimit(std::string_view s, std::optional<int32_t> steps = std::nullopt) const;
    // Replaces every match; the template may use $0..$9. Unchanged on a time-out.
    std::string replaceAll(std::string_view s, std::string_view replacementTemplate) const;

    // Units of the ICU match engine (about a millisecond each); shared by all patterns.
    static void setTimeLimit(int32_t steps);
    static int32_t timeLimit();

    ~Regex();
    struct Impl;

private:
    explicit Regex(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Shorthands that go through the cache.
bool regexSearch(std::string_view pattern, std::string_view s, unsigned flags = Regex::None);

}  // namespace relayden::text
