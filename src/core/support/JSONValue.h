#pragma once
// The one typed JSON value of the system. Objects keep their members in the
// order they were parsed or built; equality ignores that order.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace relayden {

class JSONValue;
struct JSONMember;

// Insertion-ordered map from text key to JSONValue. Keys are unique: set()
// replaces an existing member in place.
class JSONObject {
public:
    using iterator = std::vector<JSONMember>::iterator;
    using const_iterator = std::vector<JSONMember>::const_iterator;

    JSONObject() = default;
    JSONObject(std::initializer_list<JSONMember> members);
    // The special members and the size queries are defined below JSONMember:
    // clang instantiates them where they are defined and wants the element type complete.
    JSONObject(const JSONObject&);
    JSONObject(JSONObject&&) noexcept;
    JSONObject& operator=(const JSONObject&);
    JSONObject& operator=(JSONObject&&) noexcept;
    ~JSONObject();

    const JSONValue* find(std::string_view key) const;
    JSONValue* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Adds or replaces; a replaced member keeps its position.
    JSONValue& set(std::string key, JSONValue value);
    // Appends without looking for an existing key; the caller guarantees uniqueness.
    JSONValue& append(std::string key, JSONValue value);
    bool erase(std::string_view key);
    JSONValue& operator[](std::string_view key);  // inserts null when missing

    std::size_t size() const;
    bool empty() const;
    void reserve(std::size_t n);
    const_iterator begin() const { return members_.begin(); }
    const_iterator end() const { return members_.end(); }
    iterator begin() { return members_.begin(); }
    iterator end() { return members_.end(); }
    const std::vector<JSONMember>& members() const { return members_; }

    // Same keys with equal values, member order not significant.
    bool operator==(const JSONObject& other) const;

private:
    std::vector<JSONMember> members_;
};

using JSONArray = std::vector<JSONValue>;

// A number as a double, and also as the exact integer when it was read or built
// as one: agents' files hold 64-bit ids that a double would round, and their
// digits must survive a round trip.
struct JSONNumber {
    double value = 0;
    std::int64_t integer = 0;
    bool exact = false;
};

class JSONValue {
public:
    enum class Kind { String = 0, Number = 1, Bool = 2, Object = 3, Array = 4, Null = 5 };

    JSONValue() : v_(nullptr) {}
    JSONValue(std::nullptr_t) : v_(nullptr) {}
    JSONValue(std::string s) : v_(std::move(s)) {}
    JSONValue(std::string_view s) : v_(std::string(s)) {}
    JSONValue(const char* s) : v_(std::string(s)) {}
    JSONValue(double d) : v_(JSONNumber{d, 0, false}) {}
    JSONValue(int i) : v_(exactNumber(i)) {}
    JSONValue(long i) : v_(exactNumber(i)) {}
    JSONValue(long long i) : v_(exactNumber(i)) {}
    JSONValue(unsigned i) : v_(exactNumber(i)) {}
    JSONValue(unsigned long i) : v_(unsignedNumber(i)) {}
    JSONValue(unsigned long long i) : v_(unsignedNumber(i)) {}
    JSONValue(bool b) : v_(b) {}
    JSONValue(JSONObject o) : v_(std::move(o)) {}
    JSONValue(JSONArray a) : v_(std::move(a)) {}

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool isString() const { return kind() == Kind::String; }
    bool isNumber() const { return kind() == Kind::Number; }
    bool isBool() const { return kind() == Kind::Bool; }
    bool isObject() const { return kind() == Kind::Object; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isNull() const { return kind() == Kind::Null; }

    // Payload of the matching kind, or nullptr / nullopt ("none") for any other kind.
    const std::string* stringValue() const { return std::get_if<std::string>(&v_); }
    const JSONObject* objectValue() const { return std::get_if<JSONObject>(&v_); }
    const JSONArray* arrayValue() const { return std::get_if<JSONArray>(&v_); }
    JSONObject* objectValue() { return std::get_if<JSONObject>(&v_); }
    JSONArray* arrayValue() { return std::get_if<JSONArray>(&v_); }
    std::optional<double> doubleValue() const {
        if (auto p = std::get_if<JSONNumber>(&v_)) return p->value;
        return std::nullopt;
    }
    // The exact integer of a number read without fraction or exponent (or built
    // from an integer) within the 64-bit signed range; nullopt otherwise.
    std::optional<std::int64_t> integerValue() const {
        if (auto p = std::get_if<JSONNumber>(&v_); p && p->exact) return p->integer;
        return std::nullopt;
    }
    const JSONNumber* numberValue() const { return std::get_if<JSONNumber>(&v_); }
    std::optional<bool> boolValue() const {
        if (auto p = std::get_if<bool>(&v_)) return *p;
        return std::nullopt;
    }

    // Member of an object, or nullptr when this is not an object or has no such key.
    const JSONValue* get(std::string_view key) const {
        auto o = objectValue();
        return o ? o->find(key) : nullptr;
    }
    // Member of the given kind only: a member of another kind counts as absent.
    const std::string* getString(std::string_view key) const;
    const JSONObject* getObject(std::string_view key) const;
    const JSONArray* getArray(std::string_view key) const;
    std::optional<double> getDouble(std::string_view key) const;
    std::optional<bool> getBool(std::string_view key) const;

    // Kind and payload equal; strings by canonical equivalence, numbers by exact value
    // (an exact integer equals a double only when the double is that very integer).
    bool operator==(const JSONValue& other) const;
    bool operator!=(const JSONValue& other) const { return !(*this == other); }

    // Compact writing, member order kept, "/" bare (see JSONWriter for the other settings).
    std::string dump() const;

private:
    static JSONNumber exactNumber(long long i) { return {static_cast<double>(i), i, true}; }
    static JSONNumber unsignedNumber(unsigned long long i) {
        if (i <= static_cast<unsigned long long>(INT64_MAX)) return exactNumber(static_cast<long long>(i));
        return {static_cast<double>(i), 0, false};
    }

    std::variant<std::string, JSONNumber, bool, JSONObject, JSONArray, std::nullptr_t> v_;
};

struct JSONMember {
    std::string key;
    JSONValue value;
};

inline JSONObject::JSONObject(const JSONObject&) = default;
inline JSONObject::JSONObject(JSONObject&&) noexcept = default;
inline JSONObject& JSONObject::operator=(const JSONObject&) = default;
inline JSONObject& JSONObject::operator=(JSONObject&&) noexcept = default;
inline JSONObject::~JSONObject() = default;
inline std::size_t JSONObject::size() const { return members_.size(); }
inline bool JSONObject::empty() const { return members_.empty(); }
inline void JSONObject::reserve(std::size_t n) { members_.reserve(n); }

inline JSONObject::JSONObject(std::initializer_list<JSONMember> members) {
    members_.reserve(members.size());
    for (const auto& m : members) set(m.key, m.value);
}

// What a JSON value holds in memory, roughly: its texts and a word or so per value.
std::size_t heldBytes(const JSONValue& value);
std::size_t heldBytes(const JSONObject& object);
std::size_t heldBytes(const JSONArray& array);

}  // namespace relayden
