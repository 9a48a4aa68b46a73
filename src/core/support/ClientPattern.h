#pragma once
// A regular expression written by a client (a "pattern" in a tool schema), in the
// ICU syntax and with ICU's meaning. Whatever RE2 can express with the same meaning
// in a small program is searched by RE2 in time linear in the text; the rest
// (look-around, back references, set operations, inline flags other than i, large
// programs or long texts) by ICU under a step limit the caller gives. Patterns and
// texts are bounded in length, and the compiled patterns kept in bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace relayden::text {

class ClientPattern {
public:
    static constexpr std::size_t maxPatternBytes = 4 << 10;
    static constexpr std::size_t maxTextBytes = 64 << 10;
    static constexpr std::size_t cacheBytes = 16 << 20;

    // nullptr when ICU does not compile the pattern. Cached. A pattern longer than
    // maxPatternBytes is not compiled: no search of it finishes.
    static std::shared_ptr<const ClientPattern> get(std::string_view pattern);

    // Whether a search finds a match anywhere in s; nullopt when it cannot finish: ICU ran past
    // `icuSteps` (units of Regex::setTimeLimit), s is longer than maxTextBytes, or the pattern
    // was too long. RE2 searches take no limit but are bounded by program size x text length.
    std::optional<bool> search(std::string_view s, std::int32_t icuSteps) const;
    // Whether `search` on s runs in linear time.
    bool linearFor(std::string_view s) const;

    // The pattern as given to RE2, or nullopt when it goes to ICU (for tests).
    static std::optional<std::string> linearForm(std::string_view pattern);
    // What the cache counts for this pattern, and for all it holds (an upper bound of their memory).
    std::size_t bytes() const;
    static std::size_t cachedBytes();

    ~ClientPattern();
    struct Impl;

private:
    explicit ClientPattern(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace relayden::text
