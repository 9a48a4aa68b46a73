#pragma once
// An optional JSON value that copies share instead of duplicating: a client's
// tool schema may be megabytes, and a request copies its tools several times.
// The value never changes once made; assigning puts a new one in its place.

#include <memory>
#include <optional>
#include <type_traits>

#include "support/JSONValue.h"

namespace relayden {

class SharedJSONValue {
public:
    SharedJSONValue() = default;
    SharedJSONValue(std::nullopt_t) {}
    template <class T>
        requires(!std::is_same_v<std::remove_cvref_t<T>, SharedJSONValue> &&
                 !std::is_same_v<std::remove_cvref_t<T>, std::nullopt_t> &&
                 std::is_constructible_v<JSONValue, T &&>)
    SharedJSONValue(T&& value) : value_(std::make_shared<const JSONValue>(std::forward<T>(value))) {}
    SharedJSONValue(std::optional<JSONValue> value) {
        if (value) value_ = std::make_shared<const JSONValue>(std::move(*value));
    }

    bool has_value() const { return value_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    const JSONValue& operator*() const { return *value_; }
    const JSONValue* operator->() const { return value_.get(); }
    // nullptr when absent.
    const JSONValue* get() const { return value_.get(); }

    bool operator==(const SharedJSONValue& other) const {
        if (value_ == other.value_) return true;
        return value_ && other.value_ && *value_ == *other.value_;
    }
    bool operator==(const JSONValue& other) const { return value_ && *value_ == other; }

private:
    std::shared_ptr<const JSONValue> value_;
};

}  // namespace relayden
