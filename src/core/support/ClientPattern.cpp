#include "support/ClientPattern.h"

#include <re2/re2.h>
#include <unicode/uniset.h>

#include <algorithm>
#include <cstdio>
#include <list>
#include <mutex>
#include <unordered_map>

#include "support/Text.h"

namespace relayden::text {

namespace {

// The members of an ICU set as the inside of an RE2 character class; empty when ICU does not
// read the set or it holds nothing a UTF-8 text can hold.
std::string classBody(std::string_view icuSet) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeSet set(icu::UnicodeString::fromUTF8(icu::StringPiece(icuSet.data(), static_cast<int32_t>(icuSet.size()))),
                        status);
    std::string out;
    if (U_FAILURE(status)) return out;
    set.remove(0xD800, 0xDFFF);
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

bool isASCIILetterOrDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isASCIILetterOrDigitOrOneOf(char c, std::string_view others) {
    return isASCIILetterOrDigit(c) || others.find(c) != std::string_view::npos;
}
bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isSurrogate(unsigned long c) { return c >= 0xD800 && c <= 0xDFFF; }

// The code point of the \u escape at p[i] (four hex digits after "\u"), if it is one.
std::optional<unsigned long> utf16Escape(std::string_view p, std::size_t i) {
    if (i + 6 > p.size() || p[i] != '\\' || p[i + 1] != 'u') return std::nullopt;
    for (std::size_t k = i + 2; k < i + 6; ++k)
        if (!isHex(p[k])) return std::nullopt;
    return std::stoul(std::string(p.substr(i + 2, 4)), nullptr, 16);
}

std::string codePointEscape(unsigned long c) {
    char buffer[16];
    int n = std::snprintf(buffer, sizeof buffer, "\\x{%lX}", c);
    return std::string(buffer, static_cast<std::size_t>(n));
}

// A property name ICU reads the same way in a set as in a pattern.
bool plainPropertyName(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!isASCIILetterOrDigitOrOneOf(c, "_=. -")) return false;
    return true;
}

struct Translation {
    std::string pattern;
    // RE2's \b and case folding are ICU's only for ASCII texts.
    bool asciiOnly = false;
    // A final "$": ICU's does not stand between the two characters of a final "\r\n".
    bool endAnchor = false;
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
    // Full case folding (ß, ligatures) is ICU's: caseless patterns with characters beyond ASCII stay with it.
    bool caseless = false;
    bool beyondASCII = false;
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
                        if (close - i - 3 > 6) return std::nullopt;
                        for (std::size_t k = i + 3; k < close; ++k)
                            if (!isHex(p[k])) return std::nullopt;
                        unsigned long c = std::stoul(std::string(p.substr(i + 3, close - i - 3)), nullptr, 16);
                        if (isSurrogate(c)) return std::nullopt;
                        beyondASCII = beyondASCII || c >= 0x80;
                        used = close + 1 - i;
                    } else {
                        if (i + 3 >= n || !isHex(p[i + 2]) || !isHex(p[i + 3])) return std::nullopt;
                        beyondASCII = beyondASCII || p[i + 2] >= '8';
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
                    unsigned long c = std::stoul(std::string(p.substr(i + 2, digits)), nullptr, 16);
                    used = 2 + digits;
                    // ICU joins a pair of escaped UTF-16 surrogates into one character.
                    if (e == 'u' && c >= 0xD800 && c <= 0xDBFF) {
                        auto low = utf16Escape(p, i + used);
                        if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
                        c = 0x10000 + ((c - 0xD800) << 10) + (*low - 0xDC00);
                        used += 6;
                    }
                    if (isSurrogate(c) || c > 0x10FFFF) return std::nullopt;
                    beyondASCII = beyondASCII || c >= 0x80;
                    out += codePointEscape(c);
                    break;
                }
                case 'p':
                case 'P': {
                    // ICU's own members of the property: RE2's tables follow another Unicode
                    // version and lack some categories (unassigned code points in \p{C}).
                    std::string_view name;
                    if (i + 2 < n && p[i + 2] == '{') {
                        std::size_t close = p.find('}', i + 3);
                        if (close == std::string_view::npos) return std::nullopt;
                        name = p.substr(i + 3, close - i - 3);
                        used = close + 1 - i;
                    } else {
                        if (i + 2 >= n) return std::nullopt;
                        name = p.substr(i + 2, 1);
                        used = 3;
                    }
                    if (!plainPropertyName(name)) return std::nullopt;
                    std::string body = classBody("[\\p{" + std::string(name) + "}]");
                    if (body.empty()) return std::nullopt;
                    if (e == 'P') {
                        if (inClass) return std::nullopt;
                        out += "[^" + body + "]";
                    } else {
                        out += inClass ? body : "[" + body + "]";
                    }
                    beyondASCII = true;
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
                // "[:name:]" is a property to ICU.
                if (p.substr(i + 1).starts_with(":") || p.substr(i + 1).starts_with("^:")) return std::nullopt;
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
                t.endAnchor = true;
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
                        caseless = true;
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
    if (caseless && (beyondASCII || !isASCII(p))) return std::nullopt;
    return t;
}

// RE2 is given this much memory to try a pattern: a program that does not fit is too large to
// search in linear time (and costs milliseconds, not seconds, to find so).
constexpr std::int64_t kProbeMemory = 256 << 10;
// What a program that fits may use for the automaton its searches build: RE2 falls back to a far
// slower engine when too little is left beside the program.
std::int64_t searchMemory(int programSize) {
    return std::min<std::int64_t>(2 << 20, (64 << 10) + 768 * static_cast<std::int64_t>(programSize));
}
// A search costs RE2 at most about program size x text length steps (tens of nanoseconds each
// when its automaton does not fit); past this the search is ICU's, under its step limit.
constexpr std::int64_t kLinearWork = 2 << 20;

std::unique_ptr<RE2> compileLinear(const std::string& pattern) {
    RE2::Options options;
    options.set_log_errors(false);
    options.set_max_mem(kProbeMemory);
    auto probe = std::make_unique<RE2>(pattern, options);
    if (!probe->ok()) return nullptr;
    std::int64_t memory = searchMemory(probe->ProgramSize());
    if (memory <= kProbeMemory) return probe;
    options.set_max_mem(memory);
    auto compiled = std::make_unique<RE2>(pattern, options);
    return compiled->ok() ? std::move(compiled) : nullptr;
}

// ICU keeps a few operations per pattern character and a set for each property or class.
std::size_t icuBytes(std::string_view pattern) {
    std::size_t sets = 0;
    for (std::size_t i = 0; i + 1 < pattern.size(); ++i)
        if (pattern[i] == '[' || (pattern[i] == '\\' && (pattern[i + 1] == 'p' || pattern[i + 1] == 'P'))) ++sets;
    return 1024 + 16 * pattern.size() + (12 << 10) * sets;
}

}  // namespace

struct ClientPattern::Impl {
    std::shared_ptr<const Regex> icu;
    std::unique_ptr<RE2> linear;
    bool asciiOnly = false;
    bool endAnchor = false;
    std::size_t bytes = 0;
};

ClientPattern::ClientPattern(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ClientPattern::~ClientPattern() = default;

std::optional<std::string> ClientPattern::linearForm(std::string_view pattern) {
    auto t = translate(pattern);
    if (!t || !compileLinear(t->pattern)) return std::nullopt;
    return t->pattern;
}

namespace {

// Compiled patterns, the least recently used dropped first once their bytes pass the bound.
class PatternCache {
public:
    std::shared_ptr<const ClientPattern> find(const std::string& key) {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(key);
        if (it == entries_.end()) return nullptr;
        order_.splice(order_.begin(), order_, it->second.place);
        return it->second.pattern;
    }

    void insert(std::string key, std::shared_ptr<const ClientPattern> pattern, std::size_t bytes) {
        std::lock_guard lock(mutex_);
        if (bytes > ClientPattern::cacheBytes || entries_.count(key)) return;
        while (bytes_ + bytes > ClientPattern::cacheBytes && !order_.empty()) {
            auto last = entries_.find(order_.back());
            bytes_ -= last->second.bytes;
            entries_.erase(last);
            order_.pop_back();
        }
        order_.push_front(key);
        entries_.emplace(std::move(key), Entry{std::move(pattern), bytes, order_.begin()});
        bytes_ += bytes;
    }

    std::size_t bytes() {
        std::lock_guard lock(mutex_);
        return bytes_;
    }

private:
    struct Entry {
        std::shared_ptr<const ClientPattern> pattern;  // nullptr: ICU does not compile it
        std::size_t bytes;
        std::list<std::string>::iterator place;
    };
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
    std::list<std::string> order_;  // most recently used first
    std::size_t bytes_ = 0;
};

PatternCache& cache() {
    static PatternCache instance;
    return instance;
}

}  // namespace

std::shared_ptr<const ClientPattern> ClientPattern::get(std::string_view pattern) {
    // Too long to compile within any request's time: a pattern that can never be searched.
    if (pattern.size() > maxPatternBytes)
        return std::shared_ptr<const ClientPattern>(new ClientPattern(std::make_unique<Impl>()));
    std::string key(pattern);
    if (auto cached = cache().find(key)) return cached;
    std::shared_ptr<const ClientPattern> result;
    std::size_t bytes = 256 + 2 * key.size();
    // What ICU does not compile is no pattern, whatever RE2 would make of it.
    if (auto icu = Regex::compile(pattern)) {
        auto impl = std::make_unique<Impl>();
        impl->icu = std::move(icu);
        bytes += icuBytes(pattern);
        if (auto t = translate(pattern)) {
            if ((impl->linear = compileLinear(t->pattern))) {
                impl->asciiOnly = t->asciiOnly;
                impl->endAnchor = t->endAnchor;
                // RE2 keeps the program and the automaton its searches build within the memory it was given.
                bytes += static_cast<std::size_t>(searchMemory(impl->linear->ProgramSize()));
            }
        }
        impl->bytes = bytes;
        result = std::shared_ptr<const ClientPattern>(new ClientPattern(std::move(impl)));
    }
    cache().insert(std::move(key), result, bytes);
    return result;
}

std::size_t ClientPattern::cachedBytes() { return cache().bytes(); }

std::size_t ClientPattern::bytes() const { return impl_->bytes; }

bool ClientPattern::linearFor(std::string_view s) const {
    if (!impl_->linear || (impl_->asciiOnly && !isASCII(s))) return false;
    if (impl_->endAnchor && s.ends_with("\r\n")) return false;
    return static_cast<std::int64_t>(impl_->linear->ProgramSize()) * static_cast<std::int64_t>(s.size() + 1) <=
           kLinearWork;
}

std::optional<bool> ClientPattern::search(std::string_view s, std::int32_t icuSteps) const {
    if (!impl_->icu || s.size() > maxTextBytes) return std::nullopt;
    if (linearFor(s)) return RE2::PartialMatch(re2::StringPiece(s.data(), s.size()), *impl_->linear);
    return impl_->icu->searchWithinTimeLimit(s, icuSteps);
}

}  // namespace relayden::text
