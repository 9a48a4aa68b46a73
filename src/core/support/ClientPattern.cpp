#include "support/ClientPattern.h"

#include <re2/re2.h>
#include <unicode/uniset.h>

#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "support/Text.h"

namespace relayden::text {

namespace {

// The members of an ICU set as the inside of an RE2 character class.
std::string classBody(const char* icuSet) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeSet set(icu::UnicodeString(icuSet, -1, US_INV), status);
    std::string out;
    if (U_FAILURE(status)) return out;
    char buffer[40];
    for (int32_t i = 0; i < set.getRangeCount(); ++i) {
        auto low = static_cast<unsigned>(set.getRangeStart(i)), high = static_cast<unsigned>(set.getRangeEnd(i));
        int n = low == high ? std::snprintf(buffer, sizeof buffer, "\\x{%X}", low)
                            : std::snprintf(buffer, sizeof buffer, "\\x{%X}-\\x{%X}", low, high);
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// ICU's own definitions of its shorthand classes, and of the line terminators that "."
// does not match and that "$" may stand before.
struct ShorthandClasses {
    std::string digit = classBody("[\\p{Nd}]");
    std::string word = classBody("[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\u200c\\u200d]");
    std::string space = classBody("[\\p{WhiteSpace}]");
};

const ShorthandClasses& shorthands() {
    static const ShorthandClasses classes;
    return classes;
}

constexpr const char* kLineTerminators = "\\n\\x0B\\f\\r\\x{85}\\x{2028}\\x{2029}";

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isASCIILetterOrDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

struct Translation {
    std::string pattern;
    // RE2's \b and case folding are ICU's only for ASCII texts.
    bool asciiOnly = false;
};

// The pattern in RE2's syntax with ICU's meaning, or nullopt where the two differ in
// ways not worth following (those patterns stay with ICU).
std::optional<Translation> translate(std::string_view p) {
    const auto& classes = shorthands();
    Translation t;
    std::string& out = t.pattern;
    bool inClass = false;
    bool classStart = false;
    int depth = 0;
    bool lastWasQuantifier = false;
    std::size_t i = 0;
    const std::size_t n = p.size();
    while (i < n) {
        char c = p[i];
        bool quantifier = false;
        if (c == '\\') {
            if (i + 1 >= n) return std::nullopt;
            char e = p[i + 1];
            std::size_t used = 2;
            switch (e) {
                case 'd': out += inClass ? classes.digit : "[" + classes.digit + "]"; break;
                case 'w': out += inClass ? classes.word : "[" + classes.word + "]"; break;
                case 's': out += inClass ? classes.space : "[" + classes.space + "]"; break;
                case 'D':
                case 'W':
                case 'S': {
                    if (inClass) return std::nullopt;
                    const std::string& body = e == 'D' ? classes.digit : e == 'W' ? classes.word : classes.space;
                    out += "[^" + body + "]";
                    break;
                }
                case 'b':
                case 'B':
                    if (inClass) return std::nullopt;
                    out += '\\';
                    out += e;
                    t.asciiOnly = true;
                    break;
                case 'A':
                case 'z':
                    if (inClass) return std::nullopt;
                    out += '\\';
                    out += e;
                    break;
                case 'n':
                case 't':
                case 'r':
                case 'f':
                case 'a':
                    out += '\\';
                    out += e;
                    break;
                case 'e': out += "\\x1B"; break;
                case 'x': {
                    if (i + 2 < n && p[i + 2] == '{') {
                        std::size_t close = p.find('}', i + 3);
                        if (close == std::string_view::npos || close == i + 3) return std::nullopt;
                        for (std::size_t k = i + 3; k < close; ++k)
                            if (!isHex(p[k])) return std::nullopt;
                        used = close + 1 - i;
                    } else {
                        if (i + 3 >= n || !isHex(p[i + 2]) || !isHex(p[i + 3])) return std::nullopt;
                        used = 4;
                    }
                    out.append(p.substr(i, used));
                    break;
                }
                case 'u':
                case 'U': {
                    std::size_t digits = e == 'u' ? 4 : 8;
                    if (i + 2 + digits > n) return std::nullopt;
                    for (std::size_t k = 0; k < digits; ++k)
                        if (!isHex(p[i + 2 + k])) return std::nullopt;
                    out += "\\x{";
                    out.append(p.substr(i + 2, digits));
                    out += '}';
                    used = 2 + digits;
                    break;
                }
                case 'p':
                case 'P': {
                    // RE2 knows the categories and scripts under the same names; other names fail there.
                    if (i + 2 < n && p[i + 2] == '{') {
                        std::size_t close = p.find('}', i + 3);
                        if (close == std::string_view::npos) return std::nullopt;
                        used = close + 1 - i;
                    } else {
                        if (i + 2 >= n) return std::nullopt;
                        used = 3;
                    }
                    out.append(p.substr(i, used));
                    break;
                }
                case 'Q': {
                    if (inClass) return std::nullopt;
                    std::size_t end = p.find("\\E", i + 2);
                    used = end == std::string_view::npos ? n - i : end + 2 - i;
                    out.append(p.substr(i, used));
                    if (end == std::string_view::npos) out += "\\E";
                    break;
                }
                default:
                    // Escaped punctuation is the character itself in both; escaped letters and
                    // digits (back references, \G, \Z, \R, \X, \h, \v, ...) stay with ICU.
                    if (isASCIILetterOrDigit(e) || static_cast<unsigned char>(e) >= 0x80) return std::nullopt;
                    out += '\\';
                    out += e;
                    break;
            }
            i += used;
            classStart = false;
            lastWasQuantifier = false;
            continue;
        }
        if (inClass) {
            // Nested sets, POSIX names and set operations mean other things to RE2.
            if (c == '[') return std::nullopt;
            if ((c == '&' || c == '-') && i + 1 < n && p[i + 1] == c) return std::nullopt;
            if (c == ']') {
                if (classStart) return std::nullopt;
                inClass = false;
            }
            if (!(c == '^' && classStart)) classStart = false;
            out += c;
            ++i;
            continue;
        }
        switch (c) {
            case '[':
                inClass = true;
                classStart = true;
                out += c;
                break;
            case '.':
                out += "[^";
                out += kLineTerminators;
                out += ']';
                break;
            case '$': {
                // At the end, ICU's "$" also stands before a line terminator that ends the text.
                std::size_t k = i + 1;
                while (k < n && p[k] == ')') ++k;
                bool lastInPattern = k == n || (depth == 0 && p[i + 1] == '|');
                if (!lastInPattern) return std::nullopt;
                out += "(?:\\r\\n|[";
                out += kLineTerminators;
                out += "])?\\z";
                break;
            }
            case '(':
                ++depth;
                if (i + 1 < n && p[i + 1] == '?') {
                    std::string_view rest = p.substr(i + 2);
                    if (rest.starts_with(":")) {
                        out += "(?:";
                        i += 3;
                    } else if (rest.starts_with("i)") || rest.starts_with("i:")) {
                        out += "(?i";
                        out += rest[1];
                        t.asciiOnly = true;
                        i += 4;
                        if (rest[1] == ')') --depth;
                    } else if (rest.starts_with("<") && rest.size() > 1 &&
                               ((rest[1] >= 'a' && rest[1] <= 'z') || (rest[1] >= 'A' && rest[1] <= 'Z'))) {
                        out += "(?P<";
                        i += 3;
                    } else {
                        return std::nullopt;
                    }
                    lastWasQuantifier = false;
                    continue;
                }
                out += c;
                break;
            case ')':
                --depth;
                out += c;
                break;
            case '*':
            case '+':
            case '?':
            case '{':
                // A second quantifier is possessive in ICU (a "?" after one is lazy in both).
                if (lastWasQuantifier && c != '?') return std::nullopt;
                if (c == '{') {
                    std::size_t close = p.find('}', i);
                    if (close == std::string_view::npos) return std::nullopt;
                    out.append(p.substr(i, close + 1 - i));
                    i = close + 1;
                    lastWasQuantifier = true;
                    continue;
                }
                quantifier = !(c == '?' && lastWasQuantifier);
                out += c;
                break;
            default:
                out += c;
                break;
        }
        lastWasQuantifier = quantifier;
        ++i;
    }
    if (inClass) return std::nullopt;
    return t;
}

}  // namespace

struct ClientPattern::Impl {
    std::shared_ptr<const Regex> icu;
    std::unique_ptr<RE2> linear;
    bool asciiOnly = false;
};

ClientPattern::ClientPattern(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ClientPattern::~ClientPattern() = default;

std::optional<std::string> ClientPattern::linearForm(std::string_view pattern) {
    auto t = translate(pattern);
    if (!t) return std::nullopt;
    RE2::Options options;
    options.set_log_errors(false);
    RE2 compiled(t->pattern, options);
    if (!compiled.ok()) return std::nullopt;
    return t->pattern;
}

std::shared_ptr<const ClientPattern> ClientPattern::get(std::string_view pattern) {
    static std::mutex mutex;
    static std::unordered_map<std::string, std::shared_ptr<const ClientPattern>> cache;
    std::string key(pattern);
    {
        std::lock_guard lock(mutex);
        if (auto it = cache.find(key); it != cache.end()) return it->second;
    }
    std::shared_ptr<const ClientPattern> result;
    // What ICU does not compile is no pattern, whatever RE2 would make of it.
    if (auto icu = Regex::get(pattern)) {
        auto impl = std::make_unique<Impl>();
        impl->icu = std::move(icu);
        if (auto t = translate(pattern)) {
            RE2::Options options;
            options.set_log_errors(false);
            auto compiled = std::make_unique<RE2>(t->pattern, options);
            if (compiled->ok()) {
                impl->linear = std::move(compiled);
                impl->asciiOnly = t->asciiOnly;
            }
        }
        result = std::shared_ptr<const ClientPattern>(new ClientPattern(std::move(impl)));
    }
    std::lock_guard lock(mutex);
    if (cache.size() > 4096) cache.clear();  // client-supplied patterns must not grow it without bound
    cache.emplace(std::move(key), result);
    return result;
}

bool ClientPattern::linearFor(std::string_view s) const { return impl_->linear && (!impl_->asciiOnly || isASCII(s)); }

std::optional<bool> ClientPattern::search(std::string_view s, std::int32_t icuSteps) const {
    if (linearFor(s)) return RE2::PartialMatch(re2::StringPiece(s.data(), s.size()), *impl_->linear);
    return impl_->icu->searchWithinTimeLimit(s, icuSteps);
}

}  // namespace relayden::text
