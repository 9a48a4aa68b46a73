/*
 * Encodes and decodes protocol-buffer wire format without a schema. Encoders return a field's
 * bytes, or nothing for an absent optional, and message() joins them in order. Decoding goes
 * through ProtoFields, whose iterator yields fields as views into the caller's bytes and stops at
 * the first field it cannot read. Lookups take the first field of a number, over either borrowed
 * views or owned copies made by decodeFields.
 */
#include "transport/Proto.h"

#include <type_traits>
#include <variant>

#include "support/Text.h"

namespace relayden {

namespace {

constexpr std::int64_t kWireVarint = 0;
constexpr std::int64_t kWireFixed64 = 1;
constexpr std::int64_t kWireBytes = 2;
constexpr std::int64_t kWireFixed32 = 5;

// Reads width bytes, least significant first; callers check beforehand that the bytes exist.
std::uint64_t littleEndian(std::string_view bytes, std::size_t offset, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
    }
    return value;
}

// String-view payloads become owned strings, so the copy outlives the buffer it was read from;
// numeric payloads keep their type.
ProtoField copied(const ProtoFieldView& view) {
    ProtoField field{view.number, view.wireType, {}};
    std::visit(
        [&](auto value) {
            if constexpr (std::is_same_v<decltype(value), std::string_view>) {
                field.value.payload = std::string(value);
            } else {
                field.value.payload = value;
            }
        },
        view.value);
    return field;
}

// Both overloads of first return the earliest field of the number, so a later duplicate is never
// seen by the lookups below.
const ProtoField* first(const std::vector<ProtoField>& fields, std::int64_t number) {
    for (const auto& field : fields) {
        if (field.number == number) return &field;
    }
    return nullptr;
}

std::optional<ProtoFieldView> first(ProtoFields fields, std::int64_t number) {
    for (const auto& field : fields) {
        if (field.number == number) return field;
    }
    return std::nullopt;
}

// The key is the field number shifted left three bits, with the wire type in the low bits.
// Example: field 1 with wire type 2 gives 10, the single byte 0x0A.
std::string key(std::int64_t number, std::int64_t wireType) {
    return Proto::varint(static_cast<std::int64_t>(static_cast<std::uint64_t>(number) << 3 |
                                                   static_cast<std::uint64_t>(wireType)));
}

}  // namespace

ProtoFields::Iterator& ProtoFields::Iterator::operator++() {
    // done_ is set first, so every early return below ends the iteration; fields yielded before
    // the unreadable one stay valid.
    done_ = true;
    if (offset_ >= message_.size()) return *this;
    auto [key, afterKey] = Proto::readVarint(message_, offset_);
    std::int64_t wireType = key & 7;
    std::int64_t number = key >> 3;
    std::size_t remaining = message_.size() - afterKey;
    if (wireType == kWireVarint) {
        auto [value, next] = Proto::readVarint(message_, afterKey);
        field_ = {number, wireType, value};
        offset_ = next;
    } else if (wireType == kWireFixed64) {
        // Example: a fixed64 field with only 5 bytes left stops the decoding instead of reading
        // past the end.
        if (remaining < 8) return *this;
        field_ = {number, wireType, littleEndian(message_, afterKey, 8)};
        offset_ = afterKey + 8;
    } else if (wireType == kWireBytes) {
        auto [length, start] = Proto::readVarint(message_, afterKey);
        // A length of 2^63 or more reads as negative and is rejected, as is any length longer than
        // the bytes after it.
        if (length < 0 || static_cast<std::uint64_t>(length) > message_.size() - start) return *this;
        auto size = static_cast<std::size_t>(length);
        field_ = {number, wireType, message_.substr(start, size)};
        offset_ = start + size;
    } else if (wireType == kWireFixed32) {
        if (remaining < 4) return *this;
        field_ = {number, wireType, static_cast<std::uint32_t>(littleEndian(message_, afterKey, 4))};
        offset_ = afterKey + 4;
    } else {
        return *this;  // groups and reserved wire types end the decoding
    }
    done_ = false;
    return *this;
}

namespace Proto {

std::string varint(std::int64_t value) {
    auto v = static_cast<std::uint64_t>(value);
    std::string out;
    // Each byte carries seven bits, low bits first, with the high bit set on every byte but the
    // last. Example: 300 gives 0xAC 0x02. A negative value is taken as unsigned and always needs
    // ten bytes.
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
    return out;
}

std::string bytesField(std::int64_t number, std::string_view payload) {
    // Example: bytesField(1, "hi") gives 0x0A 0x02 'h' 'i'.
    std::string out = key(number, kWireBytes);
    out += varint(static_cast<std::int64_t>(payload.size()));
    out.append(payload);
    return out;
}

std::string messageField(std::int64_t number, std::string_view message) { return bytesField(number, message); }

std::string stringField(std::int64_t number, std::optional<std::string_view> text) {
    return text ? bytesField(number, *text) : std::string();
}

std::string boolField(std::int64_t number, std::optional<bool> value) {
    // An absent value gives an empty string, which message() then adds as nothing, so the field is
    // omitted.
    return value ? key(number, kWireVarint) + varint(*value ? 1 : 0) : std::string();
}

std::string varintField(std::int64_t number, std::optional<std::int64_t> value) {
    return value ? key(number, kWireVarint) + varint(*value) : std::string();
}

std::string message(const std::vector<std::string>& fields) {
    std::size_t size = 0;
    for (const auto& f : fields) size += f.size();
    std::string out;
    out.reserve(size);
    for (const auto& f : fields) out += f;
    return out;
}

std::pair<std::int64_t, std::size_t> readVarint(std::string_view bytes, std::size_t offset) {
    std::uint64_t value = 0;
    unsigned shift = 0;
    // Decoding stops after the first byte without the high bit. If the input ends first, the
    // returned offset is the end of the bytes; an offset already past the end comes back
    // unchanged.
    while (offset < bytes.size()) {
        auto byte = static_cast<unsigned char>(bytes[offset]);
        // Bits past the 64th are dropped, and the result is reinterpreted as signed, so values of
        // 2^63 and more come back negative.
        if (shift <= 63) value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        ++offset;
        if (!(byte & 0x80)) break;
        if (shift <= 63) shift += 7;  // stays put past 63 so it cannot wrap on endless continuation bytes
    }
    return {static_cast<std::int64_t>(value), offset};
}

std::vector<ProtoField> decodeFields(std::string_view bytes) {
    std::vector<ProtoField> fields;
    // Owned copies survive the input buffer. decodeFieldViews instead borrows from bytes, which
    // must outlive its result.
    for (const auto& field : ProtoFields(bytes)) fields.push_back(copied(field));
    return fields;
}

std::vector<ProtoFieldView> decodeFieldViews(std::string_view bytes) {
    std::vector<ProtoFieldView> fields;
    for (const auto& field : ProtoFields(bytes)) fields.push_back(field);
    return fields;
}

std::optional<std::int64_t> numberField(const std::vector<ProtoField>& fields, std::int64_t number) {
    auto field = first(fields, number);
    auto value = field ? std::get_if<std::int64_t>(&field->value.payload) : nullptr;
    return value ? std::optional<std::int64_t>(*value) : std::nullopt;
}

std::optional<std::string> stringField(const std::vector<ProtoField>& fields, std::int64_t number) {
    auto bytes = dataField(fields, number);
    // Invalid UTF-8 is treated the same as an absent field.
    if (!bytes || !text::isValidUTF8(*bytes)) return std::nullopt;
    return bytes;
}

std::optional<std::string> dataField(const std::vector<ProtoField>& fields, std::int64_t number) {
    auto field = first(fields, number);
    // Only the first field of the number is looked at. If it is a varint, nothing is returned,
    // even when a later field of that number holds bytes.
    auto bytes = field ? std::get_if<std::string>(&field->value.payload) : nullptr;
    return bytes ? std::optional<std::string>(*bytes) : std::nullopt;
}

std::vector<std::string> stringFields(const std::vector<ProtoField>& fields, std::int64_t number) {
    std::vector<std::string> texts;
    for (const auto& field : fields) {
        // Unlike the single lookups, this collects every field of the number, in wire order.
        auto bytes = field.number == number ? std::get_if<std::string>(&field.value.payload) : nullptr;
        if (bytes && text::isValidUTF8(*bytes)) texts.push_back(*bytes);
    }
    return texts;
}

std::optional<std::int64_t> numberField(ProtoFields fields, std::int64_t number) {
    auto field = first(fields, number);
    if (!field) return std::nullopt;
    // Only varint fields hold an int64. Fixed64 and fixed32 values are held as unsigned types in
    // the view, so they read as absent here.
    auto value = std::get_if<std::int64_t>(&field->value);
    return value ? std::optional<std::int64_t>(*value) : std::nullopt;
}

std::optional<std::string_view> stringField(ProtoFields fields, std::int64_t number) {
    auto bytes = dataField(fields, number);
    if (!bytes || !text::isValidUTF8(*bytes)) return std::nullopt;
    return bytes;
}

std::optional<std::string_view> dataField(ProtoFields fields, std::int64_t number) {
    auto field = first(fields, number);
    if (!field || !field->bytes()) return std::nullopt;
    return *field->bytes();
}

// True for a field of the number in any wire type, even an empty one.
bool hasField(ProtoFields fields, std::int64_t number) { return first(fields, number).has_value(); }

}  // namespace Proto

}  // namespace relayden
