// Our encoders' bytes read back by protoc, a reader we did not write, and
// compared with the message trees the service expects.

#include <gtest/gtest.h>

#include "integration/transport/ProtocDecodeRaw.h"
#include "transport/ConnectProto.h"
#include "transport/CursorSDKProto.h"

namespace relayden {
namespace {

using testing::protocDecodeRaw;

// Field 4 of the context reply, indented eight spaces because protoc indents two per nesting level
// and this sits four levels deep.
const std::string kEnvironment =
    "        4 {\n"
    "          1: \"SDK OpenCode bridge\"\n"
    "          2: \"/home/user/my project\"\n"
    "          3: \"sh\"\n"
    "          5: 0\n"
    "          10: \"UTC\"\n"
    "          11: \"/home/user/my project\"\n"
    "          21: \"/home/user/my project\"\n"
    "        }\n";
// Flag fields that follow field 4 at the same depth, in the order protoc prints them.
const std::string kContextFlags =
    "        17: 0\n"
    "        24: 0\n"
    "        32: 1\n"
    "        33: 1\n"
    "        35: 0\n"
    "        36: 1\n"
    "        39: 1\n"
    "        40: 1\n"
    "        41: 1\n"
    "        42: 1\n"
    "        43: 1\n"
    "        44: 1\n"
    "        45: 1\n";

// Both lines sit at depth one under field 2. An empty execLine stands for a reply with no exec id,
// where field 15 is absent; an empty exec id still prints 15: "".
std::string contextReplyTree(const std::string& idLine, const std::string& execLine) {
    return "2 {\n" + idLine + execLine +
           "  10 {\n"
           "    1 {\n"
           "      1 {\n" +
           kEnvironment + kContextFlags +
           "      }\n"
           "    }\n"
           "  }\n"
           "}\n";
}

TEST(ProtocDecodeRawTest, ReadsOurMessagesAsTheServiceExpectsThem) {
    struct Case {
        const char* name;
        std::string message;
        std::string tree;
    };
    // The first context case passes a path padded with spaces and a newline, yet its expected tree
    // shows the bare path. For id -1 the expected value 18446744073709551615 is 2^64−1: a negative
    // varint is written as its 64-bit two's complement, and protoc prints it unsigned.
    const Case cases[] = {
        {"run request", CursorSDKProto::runRequest("agent-1", "7c9e6679-7425-40de-944b-e07fc1f90ae7", "composer-2.5", "Fix the bug"),
         "1 {\n"
         "  1: \"\"\n"
         "  2 {\n"
         "    1 {\n"
         "      1 {\n"
         "        1: \"Fix the bug\"\n"
         "        2: \"7c9e6679-7425-40de-944b-e07fc1f90ae7\"\n"
         "        4: 1\n"
         "      }\n"
         "    }\n"
         "  }\n"
         "  3 {\n"
         "    1: \"composer-2.5\"\n"
         "    3: \"composer-2.5\"\n"
         "    4: \"composer-2.5\"\n"
         "  }\n"
         "  4: \"\"\n"
         "  5: \"agent-1\"\n"
         "  13: \"sdk\"\n"
         "  9 {\n"
         "    1: \"composer-2.5\"\n"
         "  }\n"
         "  19: 1\n"
         "}\n"},
        {"context reply", CursorSDKProto::requestContextResult(7, "exec-9", "  /home/user/my project\n"),
         contextReplyTree("  1: 7\n", "  15: \"exec-9\"\n")},
        {"context reply without exec id",
         CursorSDKProto::requestContextResult(300, std::nullopt, "/home/user/my project"),
         contextReplyTree("  1: 300\n", "")},
        {"context reply to a negative id", CursorSDKProto::requestContextResult(-1, "", "/home/user/my project"),
         contextReplyTree("  1: 18446744073709551615\n", "  15: \"\"\n")},
    };
    for (const auto& c : cases) {
        // The whole tree must match exactly, down to the last newline; the case name labels any
        // failure.
        EXPECT_EQ(protocDecodeRaw(c.message), c.tree) << c.name;
        // The envelope carries the message unchanged.
        EXPECT_EQ(ConnectProto::frames(ConnectProto::frame(c.message)), std::vector<std::string>{c.message}) << c.name;
    }
}

}  // namespace
}  // namespace relayden
