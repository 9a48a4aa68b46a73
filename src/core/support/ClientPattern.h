#pragma once
// A regular expression written by a client (a "pattern" in a tool schema), in the
// ICU syntax and with ICU's meaning. Whatever RE2 can express with the same meaning
// is searched by RE2 in time linear in the text; the rest (look-around, back
// references, set operations, inline flags other than i) by ICU under a step limit
// the caller gives.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace relayden::text {

class ClientPattern {
public:
    // nullptr when ICU does not compile the pattern. Cached.
    static std::shared_ptr<const ClientPattern> get(std::string_view pattern);

    // Whether a search finds a match anywhere in s; nullopt when ICU ran past `icuSteps`
    // (units of Regex::setTimeLimit). RE2 searches take no limit.
    std::optional<bool> search(std::string_view s, std::int32_t icuSteps) const;
    // Whether `search` on s runs in linear time.
    bool linearFor(std::string_view s) const;

    // The pattern as given to RE2, or nullopt when it goes to ICU (for tests).
    static std::optional<std::string> linearForm(std::string_view pattern);

    ~ClientPattern();
    struct Impl;

private:
    explicit ClientPattern(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace relayden::text
