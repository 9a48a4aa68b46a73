// The run request and the request-context reply, byte for byte as the agent
// service expects them.

#include <gtest/gtest.h>

#include "transport/CursorSDKProto.h"
#include "transport/Proto.h"
#include "unit/transport/HexBytes.h"

namespace relayden {
namespace {

using testing::hexBytes;
using testing::toHex;

// The reply's bytes for request id 7, exec id "e" and working directory ".".
constexpr const char* kReplyHex =
    "12 5e 08 07 7a 01 65 52 57 0a 55 0a 53 22 2a 0a 13 53 44 4b 20 4f 70 65 6e 43 6f 64 65 20 62 72 69 64 67 65 "
    "12 01 2e 1a 02 73 68 28 00 52 03 55 54 43 5a 01 2e aa 01 01 2e 88 01 00 c0 01 00 80 02 01 88 02 01 98 02 00 "
    "a0 02 01 b8 02 01 c0 02 01 c8 02 01 d0 02 01 d8 02 01 e0 02 01 e8 02 01";
// The same context tail behind the environment, shared by every variant below.
constexpr const char* kContextFlagsHex =
    "88 01 00 c0 01 00 80 02 01 88 02 01 98 02 00 a0 02 01 b8 02 01 c0 02 01 c8 02 01 d0 02 01 d8 02 01 e0 02 01 "
    "e8 02 01";

TEST(CursorSDKProtoTest, EncodesTheMessagesByteForByte) {
    struct Case {
        const char* name;
        std::string encoded;
        std::string hex;
        std::size_t size;
    };
    // The variants are spelled from these shared pieces, so a change to the environment or the
    // context flags is made in one place for every variant.
    const std::string flags = kContextFlagsHex;
    const std::string environmentHead = "0a 13 53 44 4b 20 4f 70 65 6e 43 6f 64 65 20 62 72 69 64 67 65 ";
    // Each case pairs an encoder call with its exact bytes and count. The reply variants differ
    // from kReplyHex only in the exec id and working directory, so their sizes follow by counting:
    // leaving out the exec id field drops three bytes (96 to 93), an empty one drops one (95),
    // "/w" adds one byte in each of its three places (99), and a request id of -1 takes ten varint
    // bytes instead of one (105).
    const Case cases[] = {
        {"run request", CursorSDKProto::runRequest("a", "m", "x", "p"),
         "0a 2d 0a 00 12 0c 0a 0a 0a 08 0a 01 70 12 01 6d 20 01 1a 09 0a 01 78 1a 01 78 22 01 78 22 00 2a 01 61 6a 03 "
         "73 64 6b 4a 03 0a 01 78 98 01 01",
         47},
        {"run request of empty texts", CursorSDKProto::runRequest("", "", "", ""),
         "0a 26 0a 00 12 0a 0a 08 0a 06 0a 00 12 00 20 01 1a 06 0a 00 1a 00 22 00 22 00 2a 00 6a 03 73 64 6b 4a 02 0a "
         "00 98 01 01",
         40},
        {"reply", CursorSDKProto::requestContextResult(7, "e", std::nullopt), kReplyHex, 96},
        {"reply without exec id", CursorSDKProto::requestContextResult(7, std::nullopt, std::nullopt),
         "12 5b 08 07 52 57 0a 55 0a 53 22 2a " + environmentHead +
             "12 01 2e 1a 02 73 68 28 00 52 03 55 54 43 5a 01 2e aa 01 01 2e " + flags,
         93},
        {"reply with empty exec id", CursorSDKProto::requestContextResult(7, "", std::nullopt),
         "12 5d 08 07 7a 00 52 57 0a 55 0a 53 22 2a " + environmentHead +
             "12 01 2e 1a 02 73 68 28 00 52 03 55 54 43 5a 01 2e aa 01 01 2e " + flags,
         95},
        {"reply with a working directory", CursorSDKProto::requestContextResult(7, "e", " /w\n"),
         "12 61 08 07 7a 01 65 52 5a 0a 58 0a 56 22 2d " + environmentHead +
             "12 02 2f 77 1a 02 73 68 28 00 52 03 55 54 43 5a 02 2f 77 aa 01 02 2f 77 " + flags,
         99},
        {"reply to a negative request id", CursorSDKProto::requestContextResult(-1, "e", "."),
         "12 67 08 ff ff ff ff ff ff ff ff ff 01 7a 01 65 52 57 0a 55 0a 53 22 2a " + environmentHead +
             "12 01 2e 1a 02 73 68 28 00 52 03 55 54 43 5a 01 2e aa 01 01 2e " + flags,
         105},
    };
    for (const auto& c : cases) {
        // Comparing hex renderings makes a mismatch print readable bytes; the size check pins the
        // expected literal itself, so a dropped or doubled pair in it is caught.
        EXPECT_EQ(toHex(c.encoded), toHex(hexBytes(c.hex))) << c.name;
        EXPECT_EQ(c.encoded.size(), c.size) << c.name;
    }
}

TEST(CursorSDKProtoTest, ANegativeRequestIdReadsBackAsSent) {
    // INT64_MIN is the varint with only the top bit set; the id is read back as field 1 of the
    // message in top-level field 2, and value() throws, failing the test, if that field is
    // missing.
    auto top = Proto::decodeFields(CursorSDKProto::requestContextResult(INT64_MIN, std::nullopt, std::nullopt));
    auto exec = Proto::decodeFields(Proto::dataField(top, 2).value());
    EXPECT_EQ(Proto::numberField(exec, 1), INT64_MIN);
}

TEST(CursorSDKProtoTest, CleansTheWorkingDirectory) {
    struct Case {
        std::optional<std::string_view> given;
        const char* cleaned;
    };
    // Absent, blank, and the words undefined or null in any letter case after trimming all fall
    // back to "."; other text is only trimmed, so "nullish", "./" and mixed case pass through.
    const Case cases[] = {
        {std::nullopt, "."},
        {"", "."},
        {"   ", "."},
        {"\t\n", "."},
        {"undefined", "."},
        {"UnDeFiNeD", "."},
        {" null ", "."},
        {"NULL\n", "."},
        {"nullish", "nullish"},
        {"  /home/me/project \n", "/home/me/project"},
        {"\xe2\x80\xa8/p\xc2\xa0", "/p"},  // line separator and no-break space are trimmed
        {"./", "./"},
        {"/Mixed Case", "/Mixed Case"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CursorSDKProto::sdkWorkingDirectory(c.given), c.cleaned) << (c.given ? *c.given : "(none)");
    }
}

TEST(CursorSDKProtoTest, DerivesAStableShortId) {
    // Fixed expected strings pin the derivation: the same input must always give the same 16 hex
    // digits, and an empty input still gives a full-length id.
    EXPECT_EQ(CursorSDKProto::stableID("abc"), "ba7816bf8f01cfea");
    EXPECT_EQ(CursorSDKProto::stableID(""), "e3b0c44298fc1c14");
}

}  // namespace
}  // namespace relayden
