#include "openai/PromptPatterns.h"

#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/utf8.h>

#include <array>
#include <cstring>
#include <utility>
#include <vector>

namespace relayden::OpenAICompatibility::PromptPatterns {

namespace {

// ICU's \s is the White_Space property; its line terminators (for ^, $ and .) are all white space.
bool isRegexSpace(UChar32 c) {
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return u_isUWhiteSpace(c);
}

bool isLineTerminator(UChar32 c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

UChar32 nextCodePoint(std::string_view s, std::size_t& i) {
    if (static_cast<unsigned char>(s[i]) < 0x80) return static_cast<UChar32>(s[i++]);
    UChar32 c;
    int32_t pos = 0;
    auto rest = s.substr(i, 4);
    U8_NEXT(reinterpret_cast<const uint8_t*>(rest.data()), pos, static_cast<int32_t>(rest.size()), c);
    i += static_cast<std::size_t>(pos);
    return c;
}

UChar32 previousCodePoint(std::string_view s, std::size_t& i) {
    if (static_cast<unsigned char>(s[i - 1]) < 0x80) return static_cast<UChar32>(s[--i]);
    std::size_t from = i >= 4 ? i - 4 : 0;
    auto window = s.substr(from, i - from);
    int32_t pos = static_cast<int32_t>(window.size());
    UChar32 c;
    U8_PREV(reinterpret_cast<const uint8_t*>(window.data()), 0, pos, c);
    i = from + static_cast<std::size_t>(pos);
    return c;
}

// Case-insensitive match of one lower-case ASCII label character ending at i,
// the way ICU folds: ASCII letters both ways, plus the Kelvin sign for k and
// the long s for s.
bool matchBackward(std::string_view s, std::size_t& i, char expected) {
    if (i == 0) return false;
    unsigned char b = static_cast<unsigned char>(s[i - 1]);
    if (b < 0x80) {
        char c = static_cast<char>(b);
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != expected) return false;
        --i;
        return true;
    }
    if (expected == 'k' && i >= 3 && s.substr(i - 3, 3) == "\xE2\x84\xAA") {
        i -= 3;
        return true;
    }
    if (expected == 's' && i >= 2 && s.substr(i - 2, 2) == "\xC5\xBF") {
        i -= 2;
        return true;
    }
    return false;
}

// Only white space other than line terminators stands between the line start and i.
bool onlySpaceBeforeOnLine(std::string_view s, std::size_t i) {
    while (i > 0) {
        UChar32 c = previousCodePoint(s, i);
        if (isLineTerminator(c)) return true;
        if (!isRegexSpace(c)) return false;
    }
    return true;
}

std::size_t lineEnd(std::string_view s, std::size_t i) {
    while (i < s.size()) {
        std::size_t at = i;
        if (isLineTerminator(nextCodePoint(s, i))) return at;
    }
    return s.size();
}

// "\s*(.+)$" from just after the colon: the matched text, or nullopt.
std::optional<std::string_view> valueAfterColon(std::string_view s, std::size_t start) {
    std::size_t i = start;
    std::size_t lastPlainSpace = std::string_view::npos;  // last white space that "." can match
    while (i < s.size()) {
        std::size_t at = i;
        UChar32 c = nextCodePoint(s, i);
        if (!isRegexSpace(c)) return s.substr(start, lineEnd(s, at) - start);
        if (!isLineTerminator(c)) lastPlainSpace = at;
    }
    // Only white space up to the end: "\s*" gives back until "." finds a non-terminator.
    if (lastPlainSpace == std::string_view::npos) return std::nullopt;
    return s.substr(start, lineEnd(s, lastPlainSpace) - start);
}

const icu::UnicodeSet& wordSet() {
    static const icu::UnicodeSet* set = [] {
        UErrorCode status = U_ZERO_ERROR;
        auto* s = new icu::UnicodeSet(
            icu::UnicodeString(u"[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\u200c\\u200d]"), status);
        s->freeze();
        return s;
    }();
    return *set;
}

bool isWordChar(UChar32 c) {
    if (c < 0x80) return c >= 0 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
    return wordSet().contains(c);
}

// ICU's \b passes over combining marks and format characters.
bool isTransparentForBoundary(UChar32 c) {
    if (c < 0x80) return false;
    return (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) || u_charType(c) == U_FORMAT_CHAR);
}

constexpr std::array<std::string_view, 17> listedExtensions = {
    "html", "css", "js", "ts", "tsx", "jsx", "json", "md", "txt",
    "py",   "rb",  "go", "rs", "swift", "toml", "yaml", "yml",
};

// \b right after a word or an extension (whose last character is a word character).
bool boundaryAfterExtension(std::string_view s, std::size_t at) {
    if (at >= s.size()) return true;
    std::size_t i = at;
    UChar32 c = nextCodePoint(s, i);
    if (isTransparentForBoundary(c)) return false;
    return !isWordChar(c);
}

bool listedExtensionAt(std::string_view s, std::size_t at) {
    if (at >= s.size() || std::memchr("hcjtmprgsy", s[at], 10) == nullptr) return false;
    auto rest = s.substr(at);
    for (auto ext : listedExtensions)
        if (rest.substr(0, ext.size()) == ext && boundaryAfterExtension(s, at + ext.size())) return true;
    return false;
}

}  // namespace

std::optional<std::string_view> labeledLineValue(std::string_view text, std::string_view label) {
    // Every match ends its label with a colon: try the colons in order.
    std::size_t from = 0;
    while (from < text.size()) {
        auto hit = static_cast<const char*>(std::memchr(text.data() + from, ':', text.size() - from));
        if (!hit) break;
        std::size_t colon = static_cast<std::size_t>(hit - text.data());
        from = colon + 1;
        std::size_t i = colon;
        bool labelled = true;
        for (auto it = label.rbegin(); it != label.rend() && labelled; ++it) labelled = matchBackward(text, i, *it);
        if (!labelled || !onlySpaceBeforeOnLine(text, i)) continue;
        if (auto value = valueAfterColon(text, colon + 1)) return value;
    }
    return std::nullopt;
}

bool containsWord(std::string_view text, std::initializer_list<std::string_view> words) {
    return wordListsFound(text, {words}) != 0;
}

unsigned wordListsFound(std::string_view text,
                        std::initializer_list<std::initializer_list<std::string_view>> lists) {
    unsigned found = 0;
    const unsigned all = lists.size() >= 32 ? ~0u : (1u << lists.size()) - 1;
    // The words by their first letter, each with its list's bit.
    std::array<std::vector<std::pair<std::string_view, unsigned>>, 26> byFirstLetter;
    unsigned bit = 1;
    for (auto words : lists) {
        for (auto word : words) byFirstLetter[static_cast<std::size_t>(word[0] - 'a')].emplace_back(word, bit);
        bit <<= 1;
    }
    bool previousIsWord = false;  // last character that \b does not pass over
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            // ASCII is never transparent to \b.
            const std::size_t at = i++;
            // A word starts with a letter, so \b holds before it exactly when the character before is no word character.
            if (b >= 'a' && b <= 'z' && !previousIsWord) {
                for (const auto& [word, wordBit] : byFirstLetter[b - 'a'])
                    if (!(found & wordBit) && text.substr(at, word.size()) == word &&
                        boundaryAfterExtension(text, at + word.size()))
                        found |= wordBit;
                if (found == all) return found;
            }
            previousIsWord = isWordChar(b);
            continue;
        }
        UChar32 c = nextCodePoint(text, i);
        if (!isTransparentForBoundary(c)) previousIsWord = isWordChar(c);
    }
    return found;
}

bool containsFileNameWithListedExtension(std::string_view text) {
    // A match needs a word boundary somewhere in the run of [\w.-] before its
    // ".ext"; the earliest boundary of a run serves every later dot in it.
    bool previousIsWord = false;  // last character that \b does not pass over
    bool inRun = false;
    bool boundaryInRun = false;
    std::size_t i = 0;
    while (i < text.size()) {
        UChar32 c = nextCodePoint(text, i);
        bool transparent = isTransparentForBoundary(c);
        bool word = isWordChar(c);
        bool boundaryHere = !transparent && word != previousIsWord;
        if (c == '.' && boundaryInRun && listedExtensionAt(text, i)) return true;
        if (word || c == '.' || c == '-') {
            if (!inRun) {
                inRun = true;
                boundaryInRun = false;
            }
            boundaryInRun = boundaryInRun || boundaryHere;
        } else {
            inRun = false;
            boundaryInRun = false;
        }
        if (!transparent) previousIsWord = word;
    }
    return false;
}

}  // namespace relayden::OpenAICompatibility::PromptPatterns
