/*
 * Checks a comment-keeping JSON editor: a document is parsed from text, with a path used only in
 * error messages, then edited through set, remove, removeElements and append on key or element
 * paths, and written back with verifiedText. The edit table compares whole output texts, so any
 * change to indentation, comma style, line endings or comment placement fails a case. Read errors
 * must name path, line and column, and a document built from a value rather than from text is
 * written out whole with sorted keys.
 */
#include "provisioning/formats/JSONCDocument.h"

#include <gtest/gtest.h>

#include "model/RelaydenError.h"
#include "support/JSONReader.h"

using namespace relayden;

namespace {

// The edit runs on a document parsed from before; after holds the full expected text, not a parsed
// value.
struct EditCase {
    const char* name;
    const char* before;
    std::function<void(JSONCDocument&)> edit;
    const char* after;
};

// The value most cases insert. Being nested, it shows a multi-line insert following the file's
// indentation, while one-line files receive it inline.
const JSONValue kEntry = JSONObject{{"url", "http://127.0.0.1:8787/v1"}};

// Exact bytes after each edit: the user's comments, commas, numbers and layout stay.
const EditCase kEdits[] = {
    {"replaces a member in place and keeps comments and big numbers",
     "{\n  // mine\n  \"id\": 18446744073709551615, /* note */\n  \"p\": {\"relayden\": 1}, // trailing\n}\n",
     [](JSONCDocument& d) { d.set({"p", "relayden"}, kEntry); },
     "{\n  // mine\n  \"id\": 18446744073709551615, /* note */\n  \"p\": {\"relayden\": {\"url\": \"http://127.0.0.1:8787/v1\"}}, // trailing\n}\n"},
    {"inserts after the last member and its line comment, in the file's indentation",
     "{\n    \"a\": 1 // one\n}",
     [](JSONCDocument& d) { d.set({"b"}, kEntry); },
     "{\n    \"a\": 1, // one\n    \"b\": {\n        \"url\": \"http://127.0.0.1:8787/v1\"\n    }\n}"},
    {"inserts after block comments that end the last member's line",
     "{\n  \"a\": 1 /* note */ /* more */\n}",
     [](JSONCDocument& d) { d.set({"b"}, 2); },
     "{\n  \"a\": 1, /* note */ /* more */\n  \"b\": 2\n}"},
    {"keeps trailing commas a style",
     "{\n\t\"a\": [1,],\n\t\"b\": true,\n}",
     [](JSONCDocument& d) { d.set({"c", "d"}, 2); },
     "{\n\t\"a\": [1,],\n\t\"b\": true,\n\t\"c\": {\n\t\t\"d\": 2\n\t},\n}"},
    {"keeps CR LF",
     "{\r\n  \"a\": {\r\n  }\r\n}\r\n",
     [](JSONCDocument& d) { d.set({"a", "x"}, JSONArray{JSONValue(1)}); },
     "{\r\n  \"a\": {\r\n    \"x\": [\r\n      1\r\n    ]\r\n  }\r\n}\r\n"},
    {"fills an empty object holding a comment after the comment",
     "{\n  \"p\": {\n    // none yet\n  }\n}",
     [](JSONCDocument& d) { d.set({"p", "r"}, "v"); },
     "{\n  \"p\": {\n    // none yet\n    \"r\": \"v\"\n  }\n}"},
    {"writes inline into a one-line object",
     "{\"a\": 1, \"p\": {}}",
     [](JSONCDocument& d) { d.set({"b"}, kEntry); d.set({"p", "x"}, 1); },
     "{\"a\": 1, \"p\": {\"x\": 1}, \"b\": {\"url\": \"http://127.0.0.1:8787/v1\"}}"},
    {"replaces a value on the way that is not an object",
     "{\n  \"p\": 3\n}",
     [](JSONCDocument& d) { d.set({"p", "r"}, true); },
     "{\n  \"p\": {\n    \"r\": true\n  }\n}"},
    {"edits the last of duplicate keys, the one that counts",
     "{\n  \"m\": \"a\",\n  \"m\": \"b\"\n}",
     [](JSONCDocument& d) { d.set({"m"}, "c"); },
     "{\n  \"m\": \"a\",\n  \"m\": \"c\"\n}"},
    {"removes members with their lines and keeps the neighbours' comments",
     "{\n  \"a\": 1, // about a\n  \"cursor\": {}, // ours\n  \"b\": 2,\n  \"cursor\": 3\n}",
     [](JSONCDocument& d) { d.remove({"cursor"}); },
     "{\n  \"a\": 1, // about a\n  \"b\": 2\n}"},
    {"removes inline members",
     "{\"a\": 1, \"x\": 2, \"b\": [\"x\", \"y\"]}",
     [](JSONCDocument& d) { d.remove({"x"}); d.removeElements({"b"}, [](const JSONValue& v) { return v == JSONValue("x"); }); d.removeElements({"b"}, [](const JSONValue& v) { return v == JSONValue("y"); }); },
     "{\"a\": 1, \"b\": []}"},
    {"appends to a list on lines and to a top-level list",
     "[\n  {\"name\": \"mine\"}, // keep\n]",
     [](JSONCDocument& d) { d.append({}, JSONObject{{"name", "relayden"}}); },
     "[\n  {\"name\": \"mine\"}, // keep\n  {\n    \"name\": \"relayden\"\n  },\n]"},
    {"sets an object over an object member by member: comments inside stay",
     "{\n  \"p\": {\n    // the address\n    \"url\": \"old\", // was\n    \"extra\": 1\n  }\n}",
     [](JSONCDocument& d) { d.set({"p"}, JSONObject{{"url", "new"}, {"key", "k"}}); },
     "{\n  \"p\": {\n    // the address\n    \"url\": \"new\", // was\n    \"key\": \"k\"\n  }\n}"},
    {"sets a list over a list element by element, then adds or removes at its end",
     "[\n  // first\n  {\"name\": \"a\", \"n\": 1},\n  \"x\"\n]",
     [](JSONCDocument& d) {
         // Setting a list over a list goes by position: the first element keeps its line and
         // comment with only n rewritten, the second becomes "y", and "z" is appended before the
         // remove below drops index 1.
         d.set({}, JSONArray{JSONObject{{"name", "a"}, {"n", 2}}, "y", "z"});
         // element(1) addresses a list position rather than a key; after the set above, index 1
         // holds "y".
         d.remove({JSONCDocument::Step::element(1)});
     },
     "[\n  // first\n  {\"name\": \"a\", \"n\": 2},\n  \"z\"\n]"},
    {"removes the last element, its comma and no one else's comment",
     "{\n  \"list\": [\n    \"x\", // x\n    \"relayden\"\n  ]\n}",
     [](JSONCDocument& d) { d.removeElements({"list"}, [](const JSONValue& v) { return v == JSONValue("relayden"); }); },
     "{\n  \"list\": [\n    \"x\" // x\n  ]\n}"},
};

// Each case gets a fresh document from its own before text, and verifiedText is compared whole, so
// the edit may touch only the bytes it names.
TEST(JSONCDocument, EditsKeepEveryOtherByte) {
    for (const auto& c : kEdits) {
        SCOPED_TRACE(c.name);
        JSONCDocument document(c.before, "/home/u/config.jsonc");
        c.edit(document);
        EXPECT_EQ(document.verifiedText(), c.after);
    }
}

TEST(JSONCDocument, ReadErrorsNameThePathLineAndColumn) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "/home/u/c.json: line 1, column 1: the text is empty"},
        {"{\n  \"a\": 1\n  \"b\": 2\n}", "/home/u/c.json: line 3, column 3: expected \",\" or \"}\""},
        {"{\"é\": x}", "/home/u/c.json: line 1, column 7: an unexpected character"},
        {"{} /* open", "/home/u/c.json: line 1, column 4: a comment is not closed"},
    };
    for (const auto& [text, message] : cases) {
        try {
            JSONCDocument document(text, "/home/u/c.json");
            // Construction itself must throw; getting here means the bad text was accepted.
            ADD_FAILURE() << text;
        } catch (const RelaydenError& error) {
            // Only RelaydenError is caught, so any other exception type fails the test.
            EXPECT_EQ(std::string(error.what()), message);
        }
    }
}

// A created document reports isNew and its text is generated from the value, not edited: keys come
// out sorted with " : " separators, so the key set after creation still lands before z.
TEST(JSONCDocument, ANewFileIsWrittenWholeAndSorted) {
    JSONCDocument document = JSONCDocument::created(JSONObject{{"z", 1}}, "/nonexistent/relayden/x.json");
    EXPECT_TRUE(document.isNew());
    document.set({"a", "b"}, "c");
    EXPECT_EQ(document.verifiedText(), "{\n  \"a\" : {\n    \"b\" : \"c\"\n  },\n  \"z\" : 1\n}");
}

}  // namespace
