// The bytes of a whole answer: the answer's own fields and the listener's, in the
// order of their names, the listener's replacing one of the same name.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "http/CORS.h"
#include "http/HTTPListener.h"

namespace relayden {
namespace {

// Returns the value the CORS list gives for a name, or "?" when the name is absent, which would
// make the expected bytes differ.
std::string cors(const std::string& name) {
    for (const auto& [n, value] : corsHeaderList())
        if (n == name) return value;
    return "?";
}

// Connection always becomes close and the origin "*", whatever the answer gave. A Content-Length
// is added from the body size, "2" for "{}" and "0" for an empty body, unless the answer has its
// own; the lower-case "content-length" counts, so that check ignores case.
TEST(WholeAnswer, FieldsInNameOrderWithTheListenersReplacingTheAnswers) {
    struct Case {
        const char* what;
        HTTPResponse response;
        std::vector<std::pair<std::string, std::string>> fields;
    };
    // The allowed headers and methods come from the CORS list itself, so these cases do not depend
    // on its text.
    const std::string headers = cors("Access-Control-Allow-Headers"), methods = cors("Access-Control-Allow-Methods");
    // Order is by byte value: "Accept-Ranges" comes before "Access-Control-..." since 'p' sorts
    // below 's', and "X-Id" before "content-length" since upper-case letters sort below
    // lower-case.
    const Case cases[] = {
        {"own content type",
         {200, {{"Content-Type", "application/json"}}, "{}"},
         {{"Access-Control-Allow-Headers", headers},
          {"Access-Control-Allow-Methods", methods},
          {"Access-Control-Allow-Origin", "*"},
          {"Access-Control-Max-Age", "86400"},
          {"Connection", "close"},
          {"Content-Length", "2"},
          {"Content-Type", "application/json"}}},
        {"own length in lower case, own connection, fields before and after the added ones",
         {404,
          {{"content-length", "3"}, {"Connection", "keep-alive"}, {"X-Id", "1"}, {"Accept-Ranges", "none"}},
          "abc"},
         {{"Accept-Ranges", "none"},
          {"Access-Control-Allow-Headers", headers},
          {"Access-Control-Allow-Methods", methods},
          {"Access-Control-Allow-Origin", "*"},
          {"Access-Control-Max-Age", "86400"},
          {"Connection", "close"},
          {"X-Id", "1"},
          {"content-length", "3"}}},
        {"own origin replaced, nothing else",
         {204, {{"Access-Control-Allow-Origin", "https://x"}}, ""},
         {{"Access-Control-Allow-Headers", headers},
          {"Access-Control-Allow-Methods", methods},
          {"Access-Control-Allow-Origin", "*"},
          {"Access-Control-Max-Age", "86400"},
          {"Connection", "close"},
          {"Content-Length", "0"}}},
    };
    for (const auto& c : cases) {
        // The expected status line uses the same status text table as the listener.
        std::string expected =
            "HTTP/1.1 " + std::to_string(c.response.status) + " " + HTTPStatusText::text(c.response.status) + "\r\n";
        for (const auto& [name, value] : c.fields) expected += name + ": " + value + "\r\n";
        expected += "\r\n" + c.response.body;
        EXPECT_EQ(HTTPListener::wholeAnswer(c.response), expected) << c.what;
    }
}

}  // namespace
}  // namespace relayden
