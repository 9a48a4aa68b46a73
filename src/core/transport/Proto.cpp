#include "transport/Proto.h"

#include <type_traits>

#include "support/Text.h"

namespace relayden {

namespace {

constexpr std::int64_t kWireVarint = 0;
constexpr std::int64_t kWireFixed64 = 1;
constexpr std::int64_t kWireBytes = 2;
constexpr std::int64_t kWireFixed32 = 5;

std::uint64_t littleEndian(std::string_view bytes, std::size_t offset, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
    }
    return value;
}

// One decoding loop for both field forms; makeBytes decides whether the
// payload is copied or viewed.
template <class Field, class MakeBytes>
std::vector<Field> decodeAll(std::string_view bytes, MakeBytes makeBytes) {
    std::vector<Field> fields;
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        auto [key, afterKey] = Proto::readVarint(bytes, offset);
        std::int64_t wireType = key & 7;
        std::int64_t number = key >> 3;
        std::size_t remaining = bytes.size() - afterKey;
        if (wireType == kWireVarint) {
            auto [value, next] = Proto::readVarint(bytes, afterKey);
            fields.push_back(Field{number, wireType, value});
            offset = next;
        } else if (wireType == kWireFixed64) {
            if (remaining < 8) break;
            fields.push_back(Field{number, wireType, littleEndian(bytes, afterKey, 8)});
            offset = afterKey + 8;
        } else if (wireType == kWireBytes) {
            auto [length, start] = Proto::readVarint(bytes, afterKey);
            if (length < 0 || static_cast<std::uint64_t>(length) > bytes.size() - start) break;
            auto size = static_cast<std::size_t>(length);
            fields.push_back(Field{number, wireType, makeBytes(bytes.substr(start, size))});
            offset = start + size;
        } else if (wireType == kWireFixed32) {
            if (remaining < 4) break;
            fields.push_back(
                Field{number, wireType, static_cast<std::uint32_t>(littleEndian(bytes, afterKey, 4))});
            offset = afterKey + 4;
        } else {
            break;  // groups and reserved wire types end the decoding
        }
    }
    return fields;
}

template <class Field>
const Field* first(const std::vector<Field>& fields, std::int64_t number) {
    for (const auto& field : fields) {
        if (field.number == number) return &field;
    }
    return nullptr;
}

template <class Bytes, class Field>
const Bytes* firstBytes(const std::vector<Field>& fields, std::int64_t number) {
    const Field* field = first(fields, number);
    if (!field) return nullptr;
    if constexpr (std::is_same_v<Field, ProtoField>) {
        return std::get_if<Bytes>(&field->value.payload);
    } else {
        return std::get_if<Bytes>(&field->value);
    }
}

template <class Field>
std::optional<std::int64_t> firstVarint(const std::vector<Field>& fields, std::int64_t number) {
    const Field* field = first(fields, number);
    if (!field) return std::nullopt;
    const std::int64_t* value;
    if constexpr (std::is_same_v<Field, ProtoField>) {
        value = std::get_if<std::int64_t>(&field->value.payload);
    } else {
        value = std::get_if<std::int64_t>(&field->value);
    }
    return value ? std::optional<std::int64_t>(*value) : std::nullopt;
}

template <class Field>
std::vector<std::string> allTexts(const std::vector<Field>& fields, std::int64_t number) {
    std::vector<std::string> texts;
    for (const auto& field : fields) {
        if (field.number != number) continue;
        std::string_view bytes;
        if constexpr (std::is_same_v<Field, ProtoField>) {
            auto p = std::get_if<std::string>(&field.value.payload);
            if (!p) continue;
            bytes = *p;
        } else {
            auto p = field.bytes();
            if (!p) continue;
            bytes = *p;
        }
        if (text::isValidUTF8(bytes)) texts.emplace_back(bytes);
    }
    return texts;
}

std::string key(std::int64_t number, std::int64_t wireType) {
    return Proto::varint(static_cast<std::int64_t>(static_cast<std::uint64_t>(number) << 3 |
                                                   static_cast<std::uint64_t>(wireType)));
}

}  // namespace

namespace Proto {

std::string varint(std::int64_t value) {
    auto v = static_cast<std::uint64_t>(value);
    std::string out;
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
    return out;
}

std::string bytesField(std::int64_t number, std::string_view payload) {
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
    while (offset < bytes.size()) {
        auto byte = static_cast<unsigned char>(bytes[offset]);
        if (shift <= 63) value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        ++offset;
        if (!(byte & 0x80)) break;
        if (shift <= 63) shift += 7;  // stays put past 63 so it cannot wrap on endless continuation bytes
    }
    return {static_cast<std::int64_t>(value), offset};
}

std::vector<ProtoField> decodeFields(std::string_view bytes) {
    return decodeAll<ProtoField>(bytes, [](std::string_view payload) { return std::string(payload); });
}

std::vector<ProtoFieldView> decodeFieldViews(std::string_view bytes) {
    return decodeAll<ProtoFieldView>(bytes, [](std::string_view payload) { return payload; });
}

std::optional<std::int64_t> numberField(const std::vector<ProtoField>& fields, std::int64_t number) {
    return firstVarint(fields, number);
}

std::optional<std::string> stringField(const std::vector<ProtoField>& fields, std::int64_t number) {
    auto bytes = firstBytes<std::string>(fields, number);
    if (!bytes || !text::isValidUTF8(*bytes)) return std::nullopt;
    return *bytes;
}

std::optional<std::string> dataField(const std::vector<ProtoField>& fields, std::int64_t number) {
    auto bytes = firstBytes<std::string>(fields, number);
    return bytes ? std::optional<std::string>(*bytes) : std::nullopt;
}

std::vector<std::string> stringFields(const std::vector<ProtoField>& fields, std::int64_t number) {
    return allTexts(fields, number);
}

std::optional<std::int64_t> numberField(const std::vector<ProtoFieldView>& fields, std::int64_t number) {
    return firstVarint(fields, number);
}

std::optional<std::string_view> stringField(const std::vector<ProtoFieldView>& fields, std::int64_t number) {
    auto bytes = firstBytes<std::string_view>(fields, number);
    if (!bytes || !text::isValidUTF8(*bytes)) return std::nullopt;
    return *bytes;
}

std::optional<std::string_view> dataField(const std::vector<ProtoFieldView>& fields, std::int64_t number) {
    auto bytes = firstBytes<std::string_view>(fields, number);
    return bytes ? std::optional<std::string_view>(*bytes) : std::nullopt;
}

std::vector<std::string> stringFields(const std::vector<ProtoFieldView>& fields, std::int64_t number) {
    return allTexts(fields, number);
}

bool hasField(const std::vector<ProtoFieldView>& fields, std::int64_t number) {
    return first(fields, number) != nullptr;
}

}  // namespace Proto

}  // namespace relayden
