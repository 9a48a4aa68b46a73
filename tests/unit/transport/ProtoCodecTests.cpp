// The protocol-buffer field codec and the Connect envelope, against the wire
// bytes they must produce and the malformed input they must survive.

#include <gtest/gtest.h>

#include <functional>

#include "model/RelaydenError.h"
#include "transport/ConnectProto.h"
#include "transport/Proto.h"
#include "unit/transport/HexBytes.h"

namespace relayden {
namespace {

using testing::hexBytes;
using testing::toHex;

// Expected fields built as number, wire type and value: wire type 0 for varints, 2 for
// length-delimited bytes.
ProtoField varintAt(std::int64_t number, std::int64_t value) { return {number, 0, {value}}; }
ProtoField bytesAt(std::int64_t number, std::string value) { return {number, 2, {std::move(value)}}; }

TEST(ProtoEncoderTest, WritesTheWireBytes) {
    struct Case {
        const char* name;
        std::string encoded;
        const char* hex;
    };
    // Worked example: 300 is 0b100101100, so its low seven bits 0x2c go out with the continuation
    // bit as 0xac, then 300 >> 7 = 2. Negative numbers take ten bytes as their 64-bit pattern.
    // Field 19 gives key 19 << 3 = 152, over 127, hence two key bytes. Absent optionals write
    // nothing; zero, false and empty are written.
    const Case cases[] = {
        {"varint 0", Proto::varint(0), "00"},
        {"varint 127", Proto::varint(127), "7f"},
        {"varint 128", Proto::varint(128), "80 01"},
        {"varint 300", Proto::varint(300), "ac 02"},
        {"varint 2^63-1", Proto::varint(INT64_MAX), "ff ff ff ff ff ff ff ff 7f"},
        {"negative varint as its 64-bit pattern", Proto::varint(-1), "ff ff ff ff ff ff ff ff ff 01"},
        {"empty bytes field", Proto::bytesField(1, ""), "0a 00"},
        {"bytes field", Proto::bytesField(2, "AB"), "12 02 41 42"},
        {"message field", Proto::messageField(3, hexBytes("08 01")), "1a 02 08 01"},
        {"empty text", Proto::stringField(1, ""), "0a 00"},
        {"absent text", Proto::stringField(1, std::nullopt), ""},
        {"false is written", Proto::boolField(4, false), "20 00"},
        {"true", Proto::boolField(4, true), "20 01"},
        {"absent bool", Proto::boolField(4, std::nullopt), ""},
        {"two-byte key", Proto::varintField(19, 1), "98 01 01"},
        {"zero is written", Proto::varintField(5, 0), "28 00"},
        {"absent varint", Proto::varintField(5, std::nullopt), ""},
        {"no fields", Proto::message({}), ""},
        {"fields in list order", Proto::message({Proto::varintField(2, 1), Proto::stringField(1, "x")}),
         "10 01 0a 01 78"},
    };
    for (const auto& c : cases) EXPECT_EQ(toHex(c.encoded), c.hex) << c.name;
}

TEST(ProtoDecoderTest, DecodesFieldsAndStopsAtTheFirstMalformedOne) {
    struct Case {
        const char* name;
        const char* hex;
        std::vector<ProtoField> fields;
    };
    // Decoding stops at the first field it cannot read and keeps those before it. Lengths past the
    // end, negative or of 4 GB, the group wire types 3 and 4, types 6 and 7, and truncated fixed
    // fields all end it there, while a cut-off varint keeps the bits read so far and a missing
    // value reads 0. In the negative field number case the key is 2^63, so its wire type is 0 and
    // its number INT64_MIN >> 3.
    const Case cases[] = {
        {"empty buffer", "", {}},
        {"varint", "08 96 01", {varintAt(1, 150)}},
        {"fixed32 least significant byte first", "0d 01 02 03 04", {{1, 5, {std::uint32_t{0x04030201}}}}},
        {"fixed64", "09 01 02 03 04 05 06 07 08", {{1, 1, {std::uint64_t{0x0807060504030201}}}}},
        {"bytes", "12 02 41 42", {bytesAt(2, "AB")}},
        {"empty bytes", "0a 00", {bytesAt(1, "")}},
        {"length past the end", "0a 05 41 42", {}},
        {"fields before a bad length stay", "08 01 0a 05 41 42", {varintAt(1, 1)}},
        {"negative length", "0a ff ff ff ff ff ff ff ff ff 01 41", {}},
        {"length of 4 GB", "0a ff ff ff ff 0f 41", {}},
        {"group start", "0b 08 01", {}},
        {"group end", "0c 08 01", {}},
        {"wire type 6", "0e 08 01", {}},
        {"wire type 7", "0f 08 01", {}},
        {"truncated fixed64", "09 01 02 03", {}},
        {"truncated fixed32", "08 01 0d 01 02", {varintAt(1, 1)}},
        {"value varint cut off", "08 96", {varintAt(1, 0x16)}},
        {"key alone", "08", {varintAt(1, 0)}},
        {"key varint cut off", "88", {varintAt(1, 0)}},
        {"field number 0", "02 00", {bytesAt(0, "")}},
        {"negative field number", "80 80 80 80 80 80 80 80 80 01 05", {varintAt(INT64_MIN >> 3, 5)}},
        {"varint of 2^63 reads negative", "08 80 80 80 80 80 80 80 80 80 01", {varintAt(1, INT64_MIN)}},
    };
    for (const auto& c : cases) EXPECT_EQ(Proto::decodeFields(hexBytes(c.hex)), c.fields) << c.name;
}

TEST(ProtoDecoderTest, ViewsDecodeLikeCopies) {
    // The buffer mixes every accepted wire type and ends in a lone group-start key, so both
    // decoders must stop at the same place.
    std::string bytes = hexBytes("08 96 01 12 02 41 42 0d 01 02 03 04 09 01 02 03 04 05 06 07 08 1a 00 0b");
    auto copies = Proto::decodeFields(bytes);
    auto views = Proto::decodeFieldViews(bytes);
    ASSERT_EQ(copies.size(), views.size());
    for (std::size_t i = 0; i < copies.size(); ++i) {
        EXPECT_EQ(copies[i].number, views[i].number);
        EXPECT_EQ(copies[i].wireType, views[i].wireType);
        // A view holds string_view where a copy holds std::string; converting that alternative
        // lets the two values compare directly.
        ProtoValue fromView{std::visit(
            [](auto v) -> decltype(ProtoValue::payload) {
                if constexpr (std::is_same_v<decltype(v), std::string_view>) return std::string(v);
                else return v;
            },
            views[i].value)};
        EXPECT_EQ(copies[i].value, fromView) << i;
    }
}

TEST(ProtoDecoderTest, ReadsVarintsOfAnyLength) {
    struct Case {
        const char* name;
        const char* hex;
        std::size_t offset;
        std::int64_t value;
        std::size_t end;
    };
    // readVarint returns the value and the offset just past it; starting at or after the end reads
    // 0 and returns the offset unchanged, eleven bytes keep only the low 64 bits, and a cut-off
    // run keeps what it read, as 0x7f | 0x7f << 7 = 0x3FFF for ff ff.
    const Case cases[] = {
        {"one byte", "96 01", 0, 0x16 | (1 << 7), 2},
        {"from an offset", "00 ac 02", 1, 300, 3},
        {"at the end", "01", 1, 0, 1},
        {"behind the end", "01", 5, 0, 5},
        {"eleven bytes keep the low 64 bits", "ff ff ff ff ff ff ff ff ff ff 01", 0, -1, 11},
        {"cut off", "ff ff", 0, 0x3FFF, 2},
    };
    for (const auto& c : cases) {
        auto [value, end] = Proto::readVarint(hexBytes(c.hex), c.offset);
        EXPECT_EQ(value, c.value) << c.name;
        EXPECT_EQ(end, c.end) << c.name;
    }
    // A long run of continuation bytes is consumed to its end, not read as a huge shift.
    std::string endless(100000, '\xff');
    EXPECT_EQ(Proto::readVarint(endless, 0).second, endless.size());
    // The key itself swallows the whole buffer, so decoding can yield at most that one field.
    EXPECT_TRUE(Proto::decodeFields(endless).size() <= 1);
}

TEST(ProtoReaderTest, ReadsTheFirstFieldOfANumber) {
    // Only the first field of a number counts for the single-value readers: field 1 is first a
    // varint, so dataField finds no bytes there though a later field 1 holds some. stringField
    // also needs valid UTF-8 where dataField returns raw bytes, and stringFields gathers every
    // length-delimited field of the number that is valid UTF-8, skipping the varint and the bad
    // sequence in field 6.
    const std::vector<ProtoField> fields = {
        varintAt(1, 7),         bytesAt(1, "later"),  bytesAt(2, "text"),  bytesAt(2, "second"),
        bytesAt(3, "\xff\xfe"), bytesAt(4, ""),       {5, 5, {std::uint32_t{9}}}, bytesAt(6, "a"),
        varintAt(6, 1),         bytesAt(6, "\xc3\x28"), bytesAt(6, "b"),
    };
    EXPECT_EQ(Proto::numberField(fields, 1), 7);
    EXPECT_EQ(Proto::dataField(fields, 1), std::nullopt) << "the first field 1 is a varint";
    EXPECT_EQ(Proto::stringField(fields, 1), std::nullopt);
    EXPECT_EQ(Proto::stringField(fields, 2), "text");
    EXPECT_EQ(Proto::numberField(fields, 2), std::nullopt);
    EXPECT_EQ(Proto::stringField(fields, 3), std::nullopt) << "not UTF-8";
    EXPECT_EQ(Proto::dataField(fields, 3), "\xff\xfe");
    EXPECT_EQ(Proto::stringField(fields, 4), "");
    EXPECT_EQ(Proto::numberField(fields, 5), std::nullopt) << "fixed32 is not a varint";
    EXPECT_EQ(Proto::stringFields(fields, 6), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Proto::stringFields(fields, 9), std::vector<std::string>{});
    EXPECT_EQ(Proto::numberField(fields, 9), std::nullopt);
}

TEST(ConnectEnvelopeTest, WritesAndSplitsWholeBodies) {
    // An envelope is one flag byte and a four-byte big-endian length before the payload; 300 is
    // 0x012c, hence 00 00 01 2c.
    EXPECT_EQ(toHex(ConnectProto::frame(hexBytes("01 02 03"), 0)), "00 00 00 00 03 01 02 03");
    EXPECT_EQ(toHex(ConnectProto::frame("", 2)), "02 00 00 00 00");
    EXPECT_EQ(toHex(ConnectProto::frame(std::string(300, 'a')).substr(0, 5)), "00 00 00 01 2c");

    struct Case {
        const char* name;
        const char* hex;
        std::vector<std::string> payloads;
    };
    // frames splits a complete body and drops an incomplete last envelope; flag bytes are not
    // acted on, so flags 1 and 2 still yield their payloads, even an empty one.
    const Case cases[] = {
        {"empty body", "", {}},
        {"one envelope", "00 00 00 00 03 01 02 03", {hexBytes("01 02 03")}},
        {"incomplete last envelope dropped", "00 00 00 00 03 01 02 03 00 00 00 00 09 01", {hexBytes("01 02 03")}},
        {"fewer than five trailing bytes dropped", "00 00 00 00 01 07 00 00 00", {hexBytes("07")}},
        {"flags not interpreted", "02 00 00 00 01 07 01 00 00 00 00", {hexBytes("07"), ""}},
        {"length of 4 GB", "00 ff ff ff ff 01 02", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ConnectProto::frames(hexBytes(c.hex)), c.payloads) << c.name;
}

TEST(ConnectEnvelopeTest, SplitsABodyFedOneByteAtATime) {
    std::vector<std::string> sent = {"", "a", std::string(70000, 'b'), hexBytes("0a 02 48 69")};
    std::string body;
    // The second envelope carries flag 2 and the third a payload over 65535 bytes, so flags and
    // length bytes beyond the low two are exercised.
    for (std::size_t i = 0; i < sent.size(); ++i) body += ConnectProto::frame(sent[i], i == 1 ? 2 : 0);

    IncrementalConnectFrameParser parser;
    std::vector<std::string> received;
    std::vector<std::size_t> completedAt;
    for (std::size_t i = 0; i < body.size(); ++i) {
        for (auto& payload : parser.push(body.substr(i, 1))) {
            received.push_back(std::move(payload));
            completedAt.push_back(i);
        }
        // The buffer never holds more than one header plus the largest payload, so completed
        // envelopes are released as they finish.
        EXPECT_LE(parser.buffer().size(), ConnectProto::kEnvelopeHeaderSize + 70000);
    }
    EXPECT_EQ(received, sent);
    // Each payload comes out on the push of its envelope's last byte.
    std::size_t end = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        end += ConnectProto::kEnvelopeHeaderSize + sent[i].size();
        EXPECT_EQ(completedAt[i], end - 1) << i;
    }
    EXPECT_TRUE(parser.buffer().empty());
}

TEST(ConnectEnvelopeTest, SplitsPiecesOfAnySize) {
    std::string body = ConnectProto::frame("one") + ConnectProto::frame("two") + ConnectProto::frame("three");
    // Every cut point, including an empty first or second push, must give the same three payloads.
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
        IncrementalConnectFrameParser parser;
        auto first = parser.push(body.substr(0, cut));
        auto rest = parser.push(body.substr(cut));
        first.insert(first.end(), rest.begin(), rest.end());
        EXPECT_EQ(first, (std::vector<std::string>{"one", "two", "three"})) << cut;
    }
    IncrementalConnectFrameParser parser;
    // Two trailing bytes are less than a header and stay buffered for the next push.
    EXPECT_EQ(parser.push(body + hexBytes("00 00")), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(toHex(parser.buffer()), "00 00") << "an incomplete envelope waits";
}

TEST(ConnectEnvelopeTest, RefusesADeclaredLengthOverTheLimit) {
    IncrementalConnectFrameParser parser(1024);
    // The declared length 00 00 04 00 is 0x400 = 1024, exactly the limit, so the envelope is
    // accepted and waits for its payload.
    EXPECT_EQ(parser.push(hexBytes("00 00 00 04 00")).size(), 0u) << "exactly the limit waits";

    IncrementalConnectFrameParser hostile(1024);
    try {
        // A declared 0xffffffff bytes exceeds the limit and throws a transport error at once,
        // before any payload arrives.
        hostile.push(hexBytes("00 ff ff ff ff 01 02"));
        FAIL() << "a 4 GB envelope was accepted";
    } catch (const RelaydenError& error) {
        EXPECT_EQ(error.errorCase(), RelaydenError::Case::transport);
        EXPECT_STREQ(error.what(), "Connect frame of 4294967295 bytes exceeds the limit of 1024 bytes.");
    }
    // After a refusal the parser discards the header and rejects every later push, even a valid
    // envelope.
    EXPECT_TRUE(hostile.buffer().empty()) << "nothing of the refused envelope is kept";
    EXPECT_THROW(hostile.push(ConnectProto::frame("ok")), RelaydenError) << "the stream stays refused";
}

}  // namespace
}  // namespace relayden
