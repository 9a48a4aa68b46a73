#include "support/JSONReader.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

namespace relayden {

namespace {

constexpr const char* kNotJSON = "The data couldn't be read because it isn't in the correct format.";

// Members beyond this count get a hash index so duplicate detection stays linear.
constexpr std::size_t kIndexThreshold = 16;

// Between two checkpoints of a bounded reading: the bound is looked at, and the caller asked
// whether to go on.
constexpr std::size_t kCheckpointBytes = std::size_t{1} << 20;
// What a member costs in the hash index of a large object, besides its key.
constexpr std::size_t kIndexEntryBytes = 48;

// A hand-written reader: the general-purpose libraries we tried read a chat body
// at about 100 MB/s, well below what a local proxy should spend on parsing.
// Bounded: what the value takes is counted as it is built (JSONReadOptions::build);
// the readings that ask for no bound do no counting at all.
template <bool Bounded>
class Parser {
public:
    Parser(std::string_view text, const JSONReadOptions& options)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), options_(options) {
        if constexpr (Bounded) nextCheckpoint_ = checkpointAfter(0);
    }

    JSONValue parseDocument() {
        skipSpace();
        if (p_ == end_) bad("the text is empty");
        if (!options_.allowScalarTopLevel && *p_ != '{' && *p_ != '[') bad("the text must start with \"{\" or \"[\"");
        JSONValue v = options_.arrayBound.maxElements == 0 ? parseValue(0) : parseOnPath(0, 0);
        skipSpace();
        if (p_ != end_) bad("unexpected text after the end");
        return v;
    }

private:
    [[noreturn]] void fail(const char* message) { throw JSONReadError(message, {}, offset()); }
    // Malformed text: one fixed wording for every fault (what clients are answered), and the
    // particular reason beside it.
    [[noreturn]] void bad(const char* reason) { throw JSONReadError(kNotJSON, reason, offset()); }
    std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }

    void skipSpace() {
        for (;;) {
            while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
            if (!options_.allowComments || p_ + 1 >= end_ || *p_ != '/') return;
            if (p_[1] == '/') {
                p_ += 2;
                while (p_ < end_ && *p_ != '\n') ++p_;
            } else if (p_[1] == '*') {
                if (!options_.allowBlockComments) bad("a /* */ comment");
                const char* close = nullptr;
                for (const char* q = p_ + 2; q + 1 < end_; ++q)
                    if (q[0] == '*' && q[1] == '/') {
                        close = q;
                        break;
                    }
                if (!close) bad("a comment is not closed");
                p_ = close + 2;
            } else {
                return;
            }
        }
    }

    JSONValue parseValue(int depth) {
        if (p_ == end_) bad("a value is missing");
        switch (*p_) {
            case '{': return parseObject(depth + 1, [this, depth](const std::string&) { return parseValue(depth + 1); });
            case '[': return parseArray(depth + 1);
            case '"': {
                std::string s;
                readString<true>(s);
                if constexpr (Bounded) spend(s.size());
                return JSONValue(std::move(s));
            }
            case 't': literal("true"); return JSONValue(true);
            case 'f': literal("false"); return JSONValue(false);
            case 'n': literal("null"); return JSONValue();
            default: return parseNumber();
        }
    }

    // Checks a value as parseValue would, without building it.
    void skipValue(int depth) {
        if (p_ == end_) bad("a value is missing");
        switch (*p_) {
            case '{':
                checkDepth(depth + 1);
                readElements<'}'>([&] {
                    readKey<false>(noKey_);
                    skipValue(depth + 1);
                });
                return;
            case '[':
                checkDepth(depth + 1);
                readElements<']'>([&] { skipValue(depth + 1); });
                return;
            case '"': readString<false>(noKey_); return;
            case 't': literal("true"); return;
            case 'f': literal("false"); return;
            case 'n': literal("null"); return;
            default: parseNumber(); return;
        }
    }

    void literal(const char* word) {
        std::size_t n = std::strlen(word);
        if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) bad("an unknown word");
        p_ += n;
    }

    // A trailing comma, where allowed: the bracket after it is consumed.
    bool closesAfterComma(char close) {
        if (!options_.allowTrailingCommas) return false;
        skipSpace();
        if (p_ == end_ || *p_ != close) return false;
        ++p_;
        return true;
    }

    void checkDepth(int depth) {
        if (depth > options_.maxDepth) fail("JSON nesting is too deep.");
    }

    // The brackets and commas of an array or object at p_; element() reads one element or member.
    template <char Close, class Element>
    [[gnu::always_inline]] void readElements(Element element) {
        constexpr char close = Close;
        constexpr bool array = Close == ']';
        ++p_;
        skipSpace();
        if (p_ < end_ && *p_ == close) {
            ++p_;
            return;
        }
        for (;;) {
            skipSpace();
            element();
            skipSpace();
            if (p_ == end_) bad(array ? "\"]\" is missing" : "\"}\" is missing");
            if (*p_ == ',') {
                ++p_;
                if (closesAfterComma(close)) return;
                continue;
            }
            if (*p_ == close) {
                ++p_;
                return;
            }
            bad(array ? "expected \",\" or \"]\"" : "expected \",\" or \"}\"");
        }
    }

    // A member's key and its colon, up to the value.
    template <bool Keep>
    void readKey(std::string& key) {
        if (p_ == end_ || *p_ != '"') bad("expected a key in double quotes");
        if constexpr (Keep) key.clear();
        readString<Keep>(key);
        skipSpace();
        if (p_ == end_ || *p_ != ':') bad("expected \":\" after the key");
        ++p_;
        skipSpace();
    }

    // Containers apart from parseValue, and numbers within it: so the value an element returns
    // is moved into place and dropped inline, not through the variant's visit.
    [[gnu::noinline]] JSONValue parseArray(int depth) {
        checkDepth(depth);
        JSONArray items;
        readElements<']'>([&] {
            if constexpr (Bounded) spendOnGrowth(items, sizeof(JSONValue));
            items.push_back(parseValue(depth));
        });
        return JSONValue(std::move(items));
    }

    // The value reached through `level` keys of the bound array's path (arrayBound): the
    // objects on the way are read here, so that no other value pays for looking at the path.
    [[gnu::noinline]] JSONValue parseOnPath(int depth, std::size_t level) {
        const auto& path = options_.arrayBound.path;
        if (p_ != end_ && *p_ == '[' && level == path.size()) return parseBoundedArray(depth + 1);
        if (p_ != end_ && *p_ == '{' && level < path.size())
            return parseObject(depth + 1, [this, depth, level, &path](const std::string& key) {
                return key == path[level] ? parseOnPath(depth + 1, level + 1) : parseValue(depth + 1);
            });
        return parseValue(depth);
    }

    JSONValue parseBoundedArray(int depth) {
        checkDepth(depth);
        const std::size_t keep = options_.arrayBound.maxElements;
        JSONArray items;
        readElements<']'>([&] {
            if (items.size() < keep) {
                if constexpr (Bounded) spendOnGrowth(items, sizeof(JSONValue));
                items.push_back(parseValue(depth));
            } else {
                skipValue(depth);
            }
        });
        return JSONValue(std::move(items));
    }

    // valueOf(key) reads the value of the member whose key was just read.
    template <class ValueOf>
    [[gnu::noinline]] JSONValue parseObject(int depth, ValueOf valueOf) {
        checkDepth(depth);
        JSONValue result{JSONObject()};
        JSONObject& obj = *result.objectValue();
        std::unordered_map<std::string, std::size_t> index;
        std::string key;
        readElements<'}'>([&] {
            readKey<true>(key);
            if constexpr (Bounded) {
                spendOnGrowth(obj.members(), sizeof(JSONMember));
                spend(key.size() + (obj.size() + 1 >= kIndexThreshold ? key.size() + kIndexEntryBytes : 0));
            }
            JSONValue value = valueOf(key);
            insert(obj, index, key, std::move(value));
        });
        return result;
    }

    // Counts what the value takes, roughly as allocated; past the bound, or when the caller's
    // checkpoint says so, reading stops.
    void spend(std::size_t bytes) {
        built_ += bytes;
        if (built_ >= nextCheckpoint_) [[unlikely]]
            checkpoint();
    }

    // A vector about to grow is counted before it does, so that no allocation passes the bound.
    template <class Vector>
    void spendOnGrowth(const Vector& items, std::size_t elementBytes) {
        if (items.size() == items.capacity()) spend((items.capacity() ? items.capacity() : 1) * elementBytes);
    }

    [[gnu::noinline]] void checkpoint() {
        const auto& build = options_.build;
        if (build.maxBytes != 0 && built_ > build.maxBytes)
            throw JSONBuildLimitError("The JSON text holds more than may be read at once.",
                                      "more than " + std::to_string(build.maxBytes) + " bytes to build", offset());
        if (build.checkpoint) (*build.checkpoint)(built_);
        nextCheckpoint_ = checkpointAfter(built_);
    }

    std::size_t checkpointAfter(std::size_t built) const {
        std::size_t next = built + kCheckpointBytes;
        const auto bound = options_.build.maxBytes;
        return bound != 0 && bound < next ? bound + 1 : next;
    }

    // The last of duplicate keys wins, in the place of the first.
    static void insert(JSONObject& obj, std::unordered_map<std::string, std::size_t>& index, std::string& key,
                       JSONValue value) {
        if (obj.size() < kIndexThreshold) {
            if (auto existing = obj.find(key)) {
                *existing = std::move(value);
                return;
            }
            if (obj.size() + 1 == kIndexThreshold) {
                for (std::size_t i = 0; i < obj.size(); ++i) index.emplace(obj.members()[i].key, i);
                index.emplace(key, obj.size());
            }
            obj.append(key, std::move(value));
            return;
        }
        auto [it, inserted] = index.emplace(key, obj.size());
        if (!inserted) {
            (obj.begin() + static_cast<std::ptrdiff_t>(it->second))->value = std::move(value);
            return;
        }
        obj.append(key, std::move(value));
    }

    static int hexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    unsigned readHex4() {
        if (end_ - p_ < 4) bad("a \\u escape needs four hex digits");
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            int d = hexDigit(p_[i]);
            if (d < 0) bad("a \\u escape needs four hex digits");
            v = v * 16 + static_cast<unsigned>(d);
        }
        p_ += 4;
        return v;
    }

    static void appendUTF8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    // Length of the well-formed UTF-8 sequence at q, or 0.
    std::size_t utf8Length(const unsigned char* q) const {
        const auto* e = reinterpret_cast<const unsigned char*>(end_);
        unsigned char c = q[0];
        auto cont = [&](std::size_t i) { return q + i < e && (q[i] & 0xC0) == 0x80; };
        if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
        if (c >= 0xE0 && c <= 0xEF) {
            if (!cont(1) || !cont(2)) return 0;
            if (c == 0xE0 && q[1] < 0xA0) return 0;  // overlong
            if (c == 0xED && q[1] > 0x9F) return 0;  // surrogates
            return 3;
        }
        if (c >= 0xF0 && c <= 0xF4) {
            if (!cont(1) || !cont(2) || !cont(3)) return 0;
            if (c == 0xF0 && q[1] < 0x90) return 0;
            if (c == 0xF4 && q[1] > 0x8F) return 0;
            return 4;
        }
        return 0;
    }

    // The first byte at or after p that ends a stretch of plain ASCII: a quote, a backslash, a control
    // character or a byte of 0x80 or above. Tool results run to megabytes: eight bytes at a time.
    static const char* plainEnd(const char* p, const char* end) {
        if constexpr (std::endian::native == std::endian::little) {
            constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
            while (end - p >= 8) {
                std::uint64_t word;
                std::memcpy(&word, p, 8);
                std::uint64_t quote = word ^ (ones * '"'), backslash = word ^ (ones * '\\');
                // A flag can be false only above a true one (a borrow carries upwards), so the
                // lowest flag is always a byte that ends the stretch.
                std::uint64_t stop = (((word - ones * 0x20) & ~word) | ((quote - ones) & ~quote) |
                                      ((backslash - ones) & ~backslash) | word) &
                                     highs;
                if (stop) return p + std::countr_zero(stop) / 8;
                p += 8;
            }
        }
        while (p < end) {
            unsigned char c = static_cast<unsigned char>(*p);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
            ++p;
        }
        return p;
    }

    // Keep false: the string is checked only, out is left alone.
    template <bool Keep>
    void readString(std::string& out) {
        ++p_;  // opening quote
        for (;;) {
            const char* run = p_;
            p_ = plainEnd(p_, end_);
            if constexpr (Keep) out.append(run, static_cast<std::size_t>(p_ - run));
            if (p_ == end_) bad("a string is not closed");
            unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return;
            }
            if (c < 0x20) bad("a control character in a string");
            // A long text with escapes (a tool result's line feeds) would otherwise grow its copy step
            // by step: the next quote bounds all but the escaped quotes' share of it.
            if (Keep && out.empty() && c == '\\')
                if (const void* quote = std::memchr(p_, '"', static_cast<std::size_t>(end_ - p_)))
                    out.reserve(static_cast<std::size_t>(static_cast<const char*>(quote) - run));
            if (c >= 0x80) {
                std::size_t n = utf8Length(reinterpret_cast<const unsigned char*>(p_));
                if (n == 0) bad("invalid UTF-8");
                if constexpr (Keep) out.append(p_, n);
                p_ += n;
                continue;
            }
            // Escape.
            ++p_;
            if (p_ == end_) bad("a string is not closed");
            char e = *p_++;
            char plain = 0;
            switch (e) {
                case '"': plain = '"'; break;
                case '\\': plain = '\\'; break;
                case '/': plain = '/'; break;
                case 'b': plain = '\b'; break;
                case 'f': plain = '\f'; break;
                case 'n': plain = '\n'; break;
                case 'r': plain = '\r'; break;
                case 't': plain = '\t'; break;
                case 'u': {
                    unsigned cp = readHex4();
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') bad("an unpaired surrogate escape");
                        p_ += 2;
                        unsigned low = readHex4();
                        if (low < 0xDC00 || low > 0xDFFF) bad("an unpaired surrogate escape");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        bad("an unpaired surrogate escape");
                    }
                    if constexpr (Keep) appendUTF8(out, cp);
                    continue;
                }
                default: bad("an unknown escape");
            }
            if constexpr (Keep) out.push_back(plain);
        }
    }

    // Integers without fraction or exponent keep their exact value; the digits are
    // summed while they are scanned, so this costs no second pass.
    [[gnu::always_inline]] JSONValue parseNumber() {
        const char* start = p_;
        bool negative = false;
        if (p_ < end_ && *p_ == '-') {
            negative = true;
            ++p_;
        }
        if (p_ == end_) bad("a value is missing");
        std::uint64_t magnitude = 0;
        bool fits = true;
        if (*p_ == '0') {
            ++p_;
        } else if (*p_ >= '1' && *p_ <= '9') {
            const char* digits = p_;
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
                magnitude = magnitude * 10 + static_cast<unsigned>(*p_ - '0');
                ++p_;
            }
            // Nineteen digits never overflow 64 bits; longer runs are left to the double.
            if (p_ - digits > 19) fits = false;
        } else {
            bad("an unexpected character");
        }
        bool integral = true;
        if (p_ < end_ && *p_ == '.') {
            integral = false;
            ++p_;
            if (p_ == end_ || *p_ < '0' || *p_ > '9') bad("a digit must follow \".\"");
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            integral = false;
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || *p_ < '0' || *p_ > '9') bad("an exponent needs digits");
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        if (integral && fits) {
            constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
            // "-0" stays a double: its sign is part of the value.
            if (!negative && magnitude <= kMax) return JSONValue(static_cast<long long>(magnitude));
            if (negative && magnitude != 0 && magnitude <= kMax + 1)
                return JSONValue(static_cast<long long>(0 - magnitude));
        }
        double value = 0;
        auto r = std::from_chars(start, p_, value);
        if (r.ec == std::errc::result_out_of_range) {
            // Underflow reads as zero; overflow cannot be written back, so it is an error.
            value = std::strtod(std::string(start, p_).c_str(), nullptr);
            if (!std::isfinite(value)) fail("Number is out of range.");
        } else if (r.ec != std::errc() || r.ptr != p_) {
            bad("an invalid number");
        }
        return JSONValue(value);
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    const JSONReadOptions& options_;
    // Where skipped strings are not written.
    std::string noKey_;
    std::size_t built_ = 0;
    std::size_t nextCheckpoint_ = SIZE_MAX;
};

}  // namespace

JSONValue JSONReader::parse(std::string_view text, JSONReadOptions options) {
    if (options.build.maxBytes != 0 || options.build.checkpoint) return Parser<true>(text, options).parseDocument();
    return Parser<false>(text, options).parseDocument();
}

}  // namespace relayden
