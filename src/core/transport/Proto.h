#pragma once
// Protocol-buffer messages written and read field by field, without a schema
// or generated code. Byte buffers are std::string; every buffer returned is a
// copy of its own, so a payload can be decoded again from offset 0.
//
// The decoder never fails: malformed input ends the field list early.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace relayden {

// One decoded value: varint (the 64-bit pattern, so 2^63 and above read as
// negative), fixed64, fixed32, or length-delimited bytes.
struct ProtoValue {
    enum class Kind { varint, fixed64, fixed32, bytes };
    std::variant<std::int64_t, std::uint64_t, std::uint32_t, std::string> payload;

    Kind kind() const { return static_cast<Kind>(payload.index()); }
    bool operator==(const ProtoValue&) const = default;
};

struct ProtoField {
    std::int64_t number = 0;  // key >> 3, no range test: malformed keys give 0 or negative numbers
    std::int64_t wireType = 0;
    ProtoValue value;

    bool operator==(const ProtoField&) const = default;
};

// The same field with its bytes viewed in the decoded buffer instead of
// copied: nested levels of a large message then cost no copies. Valid only
// while that buffer lives.
struct ProtoFieldView {
    std::int64_t number = 0;
    std::int64_t wireType = 0;
    std::variant<std::int64_t, std::uint64_t, std::uint32_t, std::string_view> value;

    const std::string_view* bytes() const { return std::get_if<std::string_view>(&value); }
};

// A message's fields decoded one at a time as a loop reaches them: scanning a
// message, however many fields it holds, costs no memory. Stops where the
// decoder would.
class ProtoFields {
public:
    explicit ProtoFields(std::string_view message) : message_(message) {}

    class Iterator {
    public:
        using value_type = ProtoFieldView;
        using difference_type = std::ptrdiff_t;

        Iterator() = default;
        explicit Iterator(std::string_view message) : message_(message) { ++*this; }
        const ProtoFieldView& operator*() const { return field_; }
        const ProtoFieldView* operator->() const { return &field_; }
        Iterator& operator++();
        void operator++(int) { ++*this; }
        bool operator==(std::default_sentinel_t) const { return done_; }

    private:
        std::string_view message_;
        std::size_t offset_ = 0;
        ProtoFieldView field_;
        bool done_ = true;
    };

    Iterator begin() const { return Iterator(message_); }
    std::default_sentinel_t end() const { return {}; }

private:
    std::string_view message_;
};

namespace Proto {

// Encoders. An absent optional writes nothing, so a message is the
// concatenation of its field encodings in wire order.
// A negative value is written as its 64-bit pattern (ten bytes), which
// reproduces a varint the service sent with the top bit set.
std::string varint(std::int64_t value);
std::string bytesField(std::int64_t number, std::string_view payload);
std::string messageField(std::int64_t number, std::string_view message);
std::string stringField(std::int64_t number, std::optional<std::string_view> text);
std::string boolField(std::int64_t number, std::optional<bool> value);
std::string varintField(std::int64_t number, std::optional<std::int64_t> value);
std::string message(const std::vector<std::string>& fields);

// (value, offset behind the varint). Continuation bytes are consumed to their
// end; bits beyond 64 are lost; a cut-off varint gives the bits read so far.
std::pair<std::int64_t, std::size_t> readVarint(std::string_view bytes, std::size_t offset);

std::vector<ProtoField> decodeFields(std::string_view bytes);
std::vector<ProtoFieldView> decodeFieldViews(std::string_view bytes);

// Readers look at the first field of the number only (stringFields at all of
// them). Text that is not valid UTF-8 reads as absent. Those over ProtoFields
// view the bytes and stop at the first match.
std::optional<std::int64_t> numberField(const std::vector<ProtoField>& fields, std::int64_t number);
std::optional<std::string> stringField(const std::vector<ProtoField>& fields, std::int64_t number);
std::optional<std::string> dataField(const std::vector<ProtoField>& fields, std::int64_t number);
std::vector<std::string> stringFields(const std::vector<ProtoField>& fields, std::int64_t number);

std::optional<std::int64_t> numberField(ProtoFields fields, std::int64_t number);
std::optional<std::string_view> stringField(ProtoFields fields, std::int64_t number);
std::optional<std::string_view> dataField(ProtoFields fields, std::int64_t number);

// Whether any field, of any wire type, has the number.
bool hasField(ProtoFields fields, std::int64_t number);

}  // namespace Proto

}  // namespace relayden
