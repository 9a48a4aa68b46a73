/*
 * Implements key lookup, editing and equality for JSONObject, plus JSONValue's typed member
 * getters, equality, compact dump and a rough memory estimate. Members live in one vector searched
 * front to back, so lookups scale with member count. set and operator[] search with find before
 * inserting, which keeps keys unique, while append skips that search. Equality recurses through
 * objects and arrays and reconciles the integer and double forms of numbers.
 */
#include "support/JSONValue.h"

#include <cmath>

#include "support/JSONWriter.h"
#include "support/Text.h"

namespace relayden {

// Linear scan that returns the first match, which is the only match while keys are unique.
const JSONValue* JSONObject::find(std::string_view key) const {
    for (const auto& m : members_)
        if (m.key == key) return &m.value;
    return nullptr;
}

JSONValue* JSONObject::find(std::string_view key) {
    for (auto& m : members_)
        if (m.key == key) return &m.value;
    return nullptr;
}

JSONValue& JSONObject::set(std::string key, JSONValue value) {
    if (auto existing = find(key)) {
        *existing = std::move(value);
        return *existing;
    }
    members_.push_back(JSONMember{std::move(key), std::move(value)});
    return members_.back().value;
}

// If a key is duplicated here, find only ever sees the earlier member.
JSONValue& JSONObject::append(std::string key, JSONValue value) {
    members_.push_back(JSONMember{std::move(key), std::move(value)});
    return members_.back().value;
}

// Only the first match is removed. Later members shift down, so their order is kept.
bool JSONObject::erase(std::string_view key) {
    for (auto it = members_.begin(); it != members_.end(); ++it) {
        if (it->key == key) {
            members_.erase(it);
            return true;
        }
    }
    return false;
}

// The reference points into members_. A later insertion that grows the vector invalidates it.
JSONValue& JSONObject::operator[](std::string_view key) {
    if (auto existing = find(key)) return *existing;
    return append(std::string(key), JSONValue());
}

bool JSONObject::operator==(const JSONObject& other) const {
    // With equal sizes and unique keys, finding every member of this object in the other is
    // enough. For example, {a:1,b:2} against {b:2,a:1}: at index 0 the keys differ, so find("a")
    // in the other yields 1.
    if (members_.size() != other.members_.size()) return false;
    for (std::size_t i = 0; i < members_.size(); ++i) {
        const auto& m = members_[i];
        // Same order is the common case; fall back to lookup otherwise.
        const JSONValue* theirs = other.members_[i].key == m.key ? &other.members_[i].value : other.find(m.key);
        if (!theirs || !(m.value == *theirs)) return false;
    }
    return true;
}

// get handles a non-object or a missing key. The kind accessor then turns a member of another kind
// into nullptr or nullopt.
const std::string* JSONValue::getString(std::string_view key) const {
    auto v = get(key);
    return v ? v->stringValue() : nullptr;
}
const JSONObject* JSONValue::getObject(std::string_view key) const {
    auto v = get(key);
    return v ? v->objectValue() : nullptr;
}
const JSONArray* JSONValue::getArray(std::string_view key) const {
    auto v = get(key);
    return v ? v->arrayValue() : nullptr;
}
std::optional<double> JSONValue::getDouble(std::string_view key) const {
    auto v = get(key);
    return v ? v->doubleValue() : std::nullopt;
}
std::optional<bool> JSONValue::getBool(std::string_view key) const {
    auto v = get(key);
    return v ? v->boolValue() : std::nullopt;
}

namespace {
// The negated range test also rejects NaN. For example, integer 2^53+1 against double 2^53
// converts to 9007199254740992, which is unequal, so the result is false.
bool integerEqualsDouble(std::int64_t i, double d) {
    // 2^63 is the first double past the range; anything else integral converts exactly.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0) || d != std::trunc(d)) return false;
    return static_cast<std::int64_t>(d) == i;
}
bool numbersEqual(const JSONNumber& a, const JSONNumber& b) {
    if (a.exact && b.exact) return a.integer == b.integer;
    if (a.exact) return integerEqualsDouble(a.integer, b.value);
    if (b.exact) return integerEqualsDouble(b.integer, a.value);
    return a.value == b.value;
}
}  // namespace

bool JSONValue::operator==(const JSONValue& other) const {
    // Comparing the variant index first means both sides hold the same alternative in the switch.
    if (v_.index() != other.v_.index()) return false;
    switch (kind()) {
        case Kind::String: return text::canonicalEquals(*stringValue(), *other.stringValue());
        case Kind::Number: return numbersEqual(std::get<JSONNumber>(v_), std::get<JSONNumber>(other.v_));
        case Kind::Bool: return std::get<bool>(v_) == std::get<bool>(other.v_);
        case Kind::Object: return *objectValue() == *other.objectValue();
        case Kind::Array: return *arrayValue() == *other.arrayValue();
        case Kind::Null: return true;
    }
    return false;
}

// If any nested double is non-finite, write yields nullopt and the whole dump becomes "null".
std::string JSONValue::dump() const { return JSONWriter::write(*this, JSONStyle::compact()).value_or("null"); }

// Vector capacity beyond size is not counted.
std::size_t heldBytes(const JSONObject& object) {
    std::size_t bytes = sizeof(JSONObject);
    for (const auto& member : object) bytes += member.key.size() + heldBytes(member.value);
    return bytes;
}

std::size_t heldBytes(const JSONValue& value) {
    std::size_t bytes = sizeof(JSONValue);
    if (const auto* text = value.stringValue()) bytes += text->size();
    if (const auto* object = value.objectValue()) bytes += heldBytes(*object);
    if (const auto* array = value.arrayValue()) bytes += heldBytes(*array);
    return bytes;
}

// No overhead is counted for the vector itself. Each element contributes sizeof(JSONValue) plus
// its own text or children.
std::size_t heldBytes(const JSONArray& array) {
    std::size_t bytes = 0;
    for (const auto& item : array) bytes += heldBytes(item);
    return bytes;
}

}  // namespace relayden
