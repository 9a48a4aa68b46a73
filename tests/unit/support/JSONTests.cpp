/*
 * Tests JSONWriter and JSONReader against fixed tables, byte-by-byte sweeps and random trees.
 * Writing is checked for escaping, number form, key order and pretty layout under each JSONStyle.
 * Reading is checked for strict grammar and for the options that relax it: comments, trailing
 * commas and a scalar at the top. It is also checked for error reasons and byte offsets, for the
 * array bound that cuts one array at a key path, and for the build bound and checkpoint that stop
 * a read that grows too large. The last test round-trips random trees through node, so it needs
 * node on the PATH.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>

#include "support/JSONReader.h"
#include "support/JSONWriter.h"
#include "support/Text.h"
#include "testlib/TestSupport.h"

using namespace relayden;

namespace {

// Dereferences the written result; NonFiniteNumbersFail shows that result is empty for NaN or
// infinity.
std::string compact(const JSONValue& v) { return *JSONWriter::write(v, JSONStyle::compact()); }

TEST(JSONWriter, GoldenTable) {
    struct Case {
        JSONValue value;
        JSONStyle style;
        std::string expected;
    };
    // compactSorted must order these keys bytewise, putting "B" before "a" and the two-byte "é"
    // last, while compact keeps this insertion order.
    JSONObject unsorted{{"b", 1}, {"a", 2}, {"B", 3}, {"é", 4}};
    std::vector<Case> cases = {
        {JSONArray{"a/b"}, JSONStyle::compact(), R"(["a/b"])"},
        {JSONArray{"a/b"}, JSONStyle::compactEscapedSlash(), R"(["a\/b"])"},
        {JSONArray{std::string("q\"\\\b\f\n\r\t\x01\x1f\x7f", 11)}, JSONStyle::compact(),
         "[\"q\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\"]"},
        {JSONArray{"ü \u2028 \u2029 😀"}, JSONStyle::compact(), "[\"ü \u2028 \u2029 😀\"]"},
        {JSONArray{120000.0, 0.5, 1e300, -3.0, 0.1, 1e-7, 9007199254740993.0}, JSONStyle::compact(),
         "[120000,0.5,1e+300,-3,0.1,1e-07,9007199254740992]"},
        {unsorted, JSONStyle::compactSorted(), R"({"B":3,"a":2,"b":1,"é":4})"},
        {unsorted, JSONStyle::compact(), R"({"b":1,"a":2,"B":3,"é":4})"},
        {JSONObject{{"z", JSONArray{1, JSONObject{}}}, {"a", JSONObject{{"k", nullptr}}}}, JSONStyle::prettySorted(),
         "{\n  \"a\" : {\n    \"k\" : null\n  },\n  \"z\" : [\n    1,\n    {}\n  ]\n}"},
        {JSONArray{true, false, nullptr, JSONArray{}}, JSONStyle::compact(), "[true,false,null,[]]"},
    };
    for (const auto& c : cases) EXPECT_EQ(JSONWriter::write(c.value, c.style), c.expected) << c.expected;
}

// Plain stretches are skipped eight bytes at a time: every byte that needs an escape is found at
// every offset, beside the others and at the very end.
TEST(JSONWriter, EscapesEachKindOfByteAtEachOffset) {
    // Each pair is an input and its written form; the slashes lambda below turns "/" into "\/"
    // when escapeSlash is set.
    const std::vector<std::pair<std::string, std::string>> specials = {
        {"\"", "\\\""},   {"\\", "\\\\"},           {"\n", "\\n"}, {"\x01", "\\u0001"}, {"\x1f", "\\u001f"},
        {"\x7f", "\x7f"}, {"\xc3\xa9", "\xc3\xa9"}, {" ", " "},    {"/", "/"}};
    // Offsets 0–19 put each special byte before, on and after the eight-byte stride boundaries.
    for (std::size_t offset = 0; offset < 20; ++offset)
        for (const auto& [a, aWritten] : specials)
            for (const auto& [b, bWritten] : specials)
                for (bool escapeSlash : {false, true}) {
                    std::string plain(offset, 'x');
                    auto slashes = [&](std::string s) { return escapeSlash && s == "/" ? std::string("\\/") : s; };
                    std::string out = "[";
                    // appendQuoted appends to the "[" already in out and adds the quotes itself.
                    JSONWriter::appendQuoted(out, plain + a + plain + b, escapeSlash);
                    EXPECT_EQ(out, "[\"" + plain + slashes(aWritten) + plain + slashes(bWritten) + "\"") << offset;
                }
}

TEST(JSONWriter, NonFiniteNumbersFail) {
    // write gives an empty result instead of throwing, even when the non-finite number is nested.
    EXPECT_FALSE(JSONWriter::write(JSONArray{NAN}, JSONStyle::compact()));
    EXPECT_FALSE(JSONWriter::write(JSONObject{{"x", JSONArray{INFINITY}}}, JSONStyle::prettySorted()));
}

// Scalars at the top, trailing commas, comments, bad UTF-8 and escapes, overflow and nesting past
// 512 are errors unless an option allows them.
TEST(JSONReader, RejectsAnythingButStrictJSON) {
    // 100000 levels of nesting, far past the 512 limit, must fail with JSONReadError.
    std::string deep(100000, '[');
    deep += std::string(100000, ']');
    std::vector<std::string> bad = {
        "3", "\"x\"", "true", "null", "", "[1,]", "{\"a\":1,}", "[\"\xff\"]", "[\"\\ud800\"]", "[1e400]",
        "[1] [2]", "[/*c*/1]", deep, "[\"\\udc00\"]", "[\"a\tb\"]", "[\"\xc0\xaf\"]", "[\"\xed\xa0\x80\"]",
        "[01]", "[1.]", "[-]", "[.5]", "{\"a\" 1}", "[tru]", "[\"\\x\"]", "{1:2}",
    };
    for (const auto& text : bad) EXPECT_THROW(JSONReader::parse(text), JSONReadError) << text.substr(0, 20);

    EXPECT_EQ(JSONReader::parse(R"(["\ud83d\ude00\u00e9\/\b"])"), (JSONValue(JSONArray{"😀é/\b"})));
    // 1e-400 underflows to 0 and is accepted, unlike 1e400 above; 9007199254740993 stays an exact
    // integer.
    EXPECT_EQ(JSONReader::parse("[1e-400, -0.5E+2, 9007199254740993]"), (JSONValue(JSONArray{0.0, -50.0, 9007199254740993LL})));
    EXPECT_EQ(JSONReader::parse(" \"x\" ", JSONReadOptions{.allowScalarTopLevel = true}), JSONValue("x"));

    // Exactly 512 levels of nesting read, and 513 fail.
    std::string ok512(512, '[');
    ok512 += std::string(512, ']');
    EXPECT_NO_THROW(JSONReader::parse(ok512));
    std::string bad513(513, '[');
    bad513 += std::string(513, ']');
    EXPECT_THROW(JSONReader::parse(bad513), JSONReadError);
}

// Plain stretches are skipped several bytes at a time: each byte that ends one must be found at
// every offset, also after another such byte and at the very end.
TEST(JSONReader, StringsWithEachKindOfByteAtEachOffset) {
    struct Case {
        std::string written, read;
    };
    const std::vector<Case> specials = {
        {"\\\"", "\""},   {"\\n", "\n"}, {"\\\\", "\\"},   {"\xc3\xa9", "\xc3\xa9"},
        {"\x7f", "\x7f"}, {"~", "~"},    {"\\u0041", "A"}, {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"}};
    for (std::size_t offset = 0; offset < 20; ++offset)
        for (const auto& a : specials)
            for (const auto& b : specials) {
                std::string plain(offset, 'x');
                std::string json = "[\"" + plain + a.written + plain + b.written + "\"]";
                ASSERT_EQ(JSONReader::parse(json), JSONValue(JSONArray{plain + a.read + plain + b.read})) << json;
                // A raw control byte, tab or newline in a string fails wherever it falls; offset %
                // 9 moves it 0–8 bytes past the last special.
                for (char control : {'\x01', '\x1f', '\t', '\n'})
                    EXPECT_THROW(
                        JSONReader::parse("[\"" + plain + a.written + std::string(offset % 9, 'y') + control + "\"]"),
                        JSONReadError)
                        << offset;
            }
    // A string left open after 17 plain bytes fails, as does one ending in a lone backslash.
    EXPECT_THROW(JSONReader::parse("[\"" + std::string(17, 'x')), JSONReadError);
    EXPECT_THROW(JSONReader::parse("[\"" + std::string(17, 'x') + "\\"), JSONReadError);
}

TEST(JSONReader, ReadsKindsOrderAndDuplicates) {
    // The duplicate "t" counts once, so there are 7 members; it keeps its first position but takes
    // the last value.
    auto v = JSONReader::parse(R"({"t":true,"n":1,"s":"true","z":null,"o":{},"a":[],"b":2,"t":false})");
    const auto& o = *v.objectValue();
    ASSERT_EQ(o.size(), 7u);
    EXPECT_EQ(o.members()[0].key, "t");
    EXPECT_EQ(o.find("t")->boolValue(), false);  // last duplicate wins
    EXPECT_TRUE(o.find("n")->isNumber());
    EXPECT_TRUE(o.find("s")->isString());
    EXPECT_TRUE(o.find("z")->isNull());
    EXPECT_NE(*o.find("o"), *o.find("a"));
    EXPECT_NE(*o.find("o"), JSONValue());

    std::string big = "{";
    // 100 members over 40 keys: k0 is set to 0, 40 and 80, so it ends as 80, and k1 keeps its
    // second place.
    for (int i = 0; i < 100; ++i) big += "\"k" + std::to_string(i % 40) + "\":" + std::to_string(i) + ",";
    big.back() = '}';
    auto b = JSONReader::parse(big);
    EXPECT_EQ(b.objectValue()->size(), 40u);
    EXPECT_EQ(b.get("k0")->doubleValue(), 80);
    EXPECT_EQ(b.objectValue()->members()[1].key, "k1");

    EXPECT_NO_THROW(JSONReader::parse("// c\n{\"a\": /* x */ 1}", JSONReadOptions{.allowComments = true}));
}

// JSON with comments as agents' files are written: trailing commas where asked for, and
// each failure with its reason and the byte where reading stopped, beside the one fixed wording.
TEST(JSONReader, TrailingCommasAndWhereReadingStopped) {
    // Relaxed options as used for JSON with comments.
    const JSONReadOptions jsonc{.allowComments = true, .allowTrailingCommas = true};
    EXPECT_EQ(JSONReader::parse("{\"a\": [1, /* c */ ], // x\n}", jsonc), JSONValue(JSONObject{{"a", JSONArray{1}}}));
    // Only one comma directly after a value is allowed; an empty slot or a lone comma still fails.
    for (const char* text : {"[1,,]", "[,]", "{,}", "{\"a\": 1,,}"}) EXPECT_THROW(JSONReader::parse(text, jsonc), JSONReadError) << text;

    const struct {
        const char* text;
        std::size_t offset;
        const char* reason;
    } failures[] = {
        {"{\"a\": 1 \"b\": 2}", 8, "expected \",\" or \"}\""},
        {"[1, 2", 5, "\"]\" is missing"},
        {"{\"a\": tru}", 6, "an unknown word"},
        {"[1] /* open", 4, "a comment is not closed"},
        {"  ", 2, "the text is empty"},
    };
    for (const auto& f : failures) {
        try {
            JSONReader::parse(f.text, jsonc);
            ADD_FAILURE() << f.text;
        } catch (const JSONReadError& error) {
            // what() always gives the fixed wording; reason() and offset() carry the detail.
            EXPECT_STREQ(error.what(), "The data couldn't be read because it isn't in the correct format.");
            EXPECT_EQ(error.reason(), f.reason) << f.text;
            EXPECT_EQ(error.offset(), f.offset) << f.text;
        }
    }
}

// Only the array at the bound's path is cut, and what is passed over is still read as JSON: the
// same text fails where and how the whole read fails.
TEST(JSONReader, BoundedArrayKeepsItsStart) {
    const std::string_view path[] = {"a", "b"};
    // Cuts the array at a.b after 2 elements.
    const JSONReadOptions bound{.arrayBound = {.path = path, .maxElements = 2}};
    const struct {
        const char* text;
        const char* read;
    } kept[] = {
        {R"({"a":{"b":[1,[2,3,4],{"x":[5,6,7]},8]}})", R"({"a":{"b":[1,[2,3,4]]}})"},
        {R"({"a":{"b":[{"b":[1,2,3]},{"a":{"b":[1,2,3]}}]}})", R"({"a":{"b":[{"b":[1,2,3]},{"a":{"b":[1,2,3]}}]}})"},
        {R"({"b":[1,2,3],"a":{"c":[1,2,3],"b":"s"}})", R"({"b":[1,2,3],"a":{"c":[1,2,3],"b":"s"}})"},
        {R"({"a":[{"b":[1,2,3]}]})", R"({"a":[{"b":[1,2,3]}]})"},
        {R"({"a":{"b":[1]}})", R"({"a":{"b":[1]}})"},
        {R"({"a":{"b":[]}})", R"({"a":{"b":[]}})"},
        {R"({"a":{"b":[1,2,3]},"a":{"b":[4,5,6,7]}})", R"({"a":{"b":[4,5]}})"},
        {R"({"a":{"b":[1,2,{"x":["\u00e9\"\n",-0.5e3,1e-400,true,false,null,{},[]],"y":{"z":[]}},"s"]}})",
         R"({"a":{"b":[1,2]}})"},
    };
    for (const auto& k : kept) {
        EXPECT_EQ(compact(JSONReader::parse(k.text, bound)), k.read) << k.text;
        // The default reads every element.
        EXPECT_EQ(JSONReader::parse(k.text), JSONReader::parse(k.text, JSONReadOptions{.arrayBound = {.path = path}}));
    }
    const std::string_view none[] = {""};
    // With no path, the top-level array is the one cut; the path {""} names a key that does not
    // exist here, so nothing is cut.
    EXPECT_EQ(compact(JSONReader::parse("[[1,2,3],4,5]", JSONReadOptions{.arrayBound = {.maxElements = 1}})), "[[1,2,3]]");
    EXPECT_EQ(compact(JSONReader::parse("[1,2,3]", JSONReadOptions{.arrayBound = {.path = none, .maxElements = 1}})),
              "[1,2,3]");
    const JSONReadOptions jsonc{.allowComments = true, .allowTrailingCommas = true, .arrayBound = bound.arrayBound};
    // Comments and trailing commas inside passed-over elements are still read under the relaxed
    // options.
    EXPECT_EQ(compact(JSONReader::parse("{\"a\":{\"b\":[1,2,/* c */{\"x\":[3,],},]}}", jsonc)), R"({"a":{"b":[1,2]}})");

    // 600 levels, past the nesting limit, inside an element that is passed over.
    const std::string deep = std::string(600, '[') + std::string(600, ']');
    const std::string passedOver[] = {
        "\"\xff\"", "\"\\ud800\"", "\"a\tb\"", "\"open", "\"\\x\"", "1e400", "01", "1.", "-", "tru", "{\"k\" 1}",
        "{1:2}", "{\"k\":[1 2]}", "[1,]", "{\"k\":1,}", "[/*c*/1]", deep, "[1", "{\"k\":",
    };
    for (const auto& tail : passedOver) {
        // Each tail is the fourth element of a.b, past the bound of 2, so the bounded read only
        // passes over it.
        const std::string text = "{\"a\":{\"b\":[1,2,3," + tail + "]}}";
        std::string whole, cut;
        try {
            JSONReader::parse(text);
        } catch (const JSONReadError& e) {
            whole = std::string(e.what()) + " | " + e.reason() + " | " + std::to_string(e.offset());
        }
        try {
            JSONReader::parse(text, bound);
        } catch (const JSONReadError& e) {
            cut = std::string(e.what()) + " | " + e.reason() + " | " + std::to_string(e.offset());
        }
        // Every tail must make the plain read fail, so the check below never compares two empty
        // strings.
        EXPECT_NE(whole, "") << tail.substr(0, 20);
        EXPECT_EQ(cut, whole) << tail.substr(0, 20);
    }
}

// Joins count copies of element with commas, between head and tail.
std::string repeated(const std::string& head, const std::string& element, int count, const std::string& tail) {
    std::string text = head;
    for (int i = 0; i < count; ++i) {
        if (i) text += ",";
        text += element;
    }
    return text + tail;
}

// Builds an object with count distinct keys "k0".."k{count-1}", each set to 0.
std::string members(int count) {
    std::string text = "{";
    for (int i = 0; i < count; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    return text + "}";
}

// What a reading may build is counted as it grows: a dense text stops at the bound long before
// the tens of times its size it would take, while texts within it read as without one.
TEST(JSONReader, BuildBound) {
    const auto mib = std::size_t{1} << 20;
    const struct {
        std::string name;
        std::string text;
        std::size_t bound;
        bool fits;
    } cases[] = {
        {"250,000 zeros", repeated("{\"x\":[", "0", 250000, "]}"), 4 * mib, false},
        {"100,000 zeros, generously", repeated("{\"x\":[", "0", 100000, "]}"), 16 * mib, true},
        {"250,000 empty objects", repeated("[", "{}", 250000, "]"), 4 * mib, false},
        {"100,000 members", members(100000), 4 * mib, false},
        {"long strings", repeated("[", "\"" + std::string(mib, 'a') + "\"", 6, "]"), 4 * mib, false},
        {"long strings within", repeated("[", "\"" + std::string(mib, 'a') + "\"", 3, "]"), 4 * mib, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JSONReadOptions options;
        options.build.maxBytes = c.bound;
        if (c.fits) {
            EXPECT_EQ(JSONReader::parse(c.text, options), JSONReader::parse(c.text));
            continue;
        }
        try {
            JSONReader::parse(c.text, options);
            ADD_FAILURE() << "read whole";
        } catch (const JSONBuildLimitError& e) {
            // An offset below the text's size shows reading stopped before the end.
            EXPECT_LT(e.offset(), c.text.size());
        }
    }
    // A text read under a bound is the same value, duplicate keys and all.
    for (const std::string& text : {std::string(R"({"a":[1,{"b":"c","b":"d"},[],{}],"e":null,"f":-0.5})"), std::string("[]")}) {
        JSONReadOptions options;
        options.build.maxBytes = 1024;
        // The bound must not change the value read, duplicate keys included.
        EXPECT_EQ(compact(JSONReader::parse(text, options)), compact(JSONReader::parse(text)));
    }
    // Elements of a bounded array that are passed over build nothing.
    const std::string_view path[] = {"calls"};
    JSONReadOptions both;
    both.arrayBound = {.path = path, .maxElements = 2};
    both.build.maxBytes = mib;
    // 200,000 elements of [1,2,3] stay within 1 MiB because only the first two are built.
    EXPECT_EQ(JSONReader::parse(repeated("{\"calls\":[", "[1,2,3]", 200000, "]}"), both).getArray("calls")->size(), 2u);
}

// The caller's checkpoint is asked along the way and stops the reading by throwing.
TEST(JSONReader, BuildCheckpointStopsTheReading) {
    // 50 strings of 100,000 bytes, about 5 MB, so the checkpoint is asked several times.
    const std::string text = repeated("[", "\"" + std::string(100000, 'a') + "\"", 50, "]");
    int asked = 0;
    const std::function<void(std::size_t)> leaving = [&](std::size_t) {
        // Throws on the third ask; the test expects the same runtime_error to come out of parse.
        if (++asked == 3) throw std::runtime_error("the client left");
    };
    JSONReadOptions options;
    options.build.checkpoint = &leaving;
    EXPECT_THROW(JSONReader::parse(text, options), std::runtime_error);
    EXPECT_EQ(asked, 3);
    asked = 0;
    const std::function<void(std::size_t)> staying = [&](std::size_t) { ++asked; };
    options.build.checkpoint = &staying;
    // A checkpoint that does not throw leaves the result unchanged.
    EXPECT_EQ(JSONReader::parse(text, options), JSONReader::parse(text));
    EXPECT_GE(asked, 3);
}

TEST(JSONValue, EqualityRules) {
    // Object equality ignores member order, and 2 equals 2.0; array equality depends on order.
    EXPECT_EQ(JSONReader::parse(R"({"a":1,"b":[1,2]})"), JSONReader::parse(R"({"b":[1,2.0],"a":1.0})"));
    EXPECT_NE(JSONReader::parse("[1,2]"), JSONReader::parse("[2,1]"));
    EXPECT_EQ(JSONValue("e\u0301"), JSONValue("\u00e9"));  // canonical equivalence
    EXPECT_NE(JSONValue(1), JSONValue("1"));
    EXPECT_NE(JSONValue(true), JSONValue(1));
    // Numbers compare as doubles: 0 equals -0, and NaN is unequal to itself.
    EXPECT_EQ(JSONValue(0.0), JSONValue(-0.0));
    EXPECT_NE(JSONValue(NAN), JSONValue(NAN));
}

JSONValue randomTree(std::mt19937& rng, int depth) {
    // Strings the writer may escape differently, such as slashes, quotes, controls, U+2028 and
    // 0x7f.
    static const std::vector<std::string> strings = {"", "a/b", "q\"\\", "\n\t\x01", "ü😀\u2028", "</script>", "\x7f"};
    // Past depth 3 only scalars are picked (0–3), so trees stay finite; at depth 3 or less, two of
    // the six picks are containers.
    int pick = static_cast<int>(rng() % (depth > 3 ? 4 : 6));
    switch (pick) {
        case 0: return strings[rng() % strings.size()];
        case 1: {
            double choices[] = {0, -1, 120000, 0.5, 1e300, 1.25e-5, 123456789.125, -2.5e21};
            return choices[rng() % 8];
        }
        case 2: return (rng() & 1) == 1;
        case 3: return nullptr;
        case 4: {
            JSONArray a;
            for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i) a.push_back(randomTree(rng, depth + 1));
            return a;
        }
        default: {
            JSONObject o;
            for (int i = 0, n = static_cast<int>(rng() % 4); i < n; ++i)
                o.set(strings[rng() % strings.size()] + std::to_string(i), randomTree(rng, depth + 1));
            return o;
        }
    }
}

TEST(JSONWriter, RandomTreesReadBackByNodeAndOurReader) {
    std::mt19937 rng(42);
    relayden::testing::TempDir dir;
    auto input = dir.path() / "trees.jsonl";
    std::vector<JSONValue> trees;
    {
        std::ofstream out(input);
        for (int i = 0; i < 300; ++i) {
            // Wrapped in an array because the reader rejects a scalar at the top by default.
            JSONArray wrapper{randomTree(rng, 0)};
            auto style = i % 2 ? JSONStyle::compact() : JSONStyle::compactEscapedSlash();
            std::string text = *JSONWriter::write(wrapper, style);
            EXPECT_EQ(JSONReader::parse(text), JSONValue(wrapper));
            auto pretty = *JSONWriter::write(wrapper, JSONStyle::prettySorted());
            EXPECT_EQ(JSONReader::parse(pretty), JSONValue(wrapper));
            trees.push_back(wrapper);
            out << text << "\n";
        }
    }
    auto output = dir.path() / "back.jsonl";
    // node parses each line and writes it back with JSON.stringify; our reader must read node's
    // output as the same trees.
    std::string cmd = "node -e \"const fs=require('fs');const lines=fs.readFileSync(process.argv[1],'utf8').split('\\n')"
                      ".filter(Boolean);fs.writeFileSync(process.argv[2],lines.map(l=>JSON.stringify(JSON.parse(l)))"
                      ".join('\\n'))\" " + input.string() + " " + output.string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto back = relayden::testing::readFile(output);
    std::size_t i = 0;
    // The count check after the loop catches lines node dropped.
    for (auto line : text::split(back, '\n')) {
        ASSERT_LT(i, trees.size());
        EXPECT_EQ(JSONReader::parse(line), trees[i]) << line;
        ++i;
    }
    EXPECT_EQ(i, trees.size());
}

}  // namespace
