/*
 * Checks how parseTools turns a client's tool list into OpenAIToolSpec entries. It covers which
 * lists give nothing, where names, schemas and descriptions are taken from, and how a spec
 * round-trips through JSON. The parse helper wraps raw text as the value of a tools key, so any
 * JSON, including non-arrays, can reach parseTools unchanged.
 */
#include <gtest/gtest.h>

#include "support/JSONReader.h"
#include "tools/ClientTools.h"

namespace relayden {
namespace {

namespace OC = OpenAICompatibility;

// The disabled flag is passed straight through to parseTools.
std::vector<OpenAIToolSpec> parse(std::string_view json, bool disabled = false) {
    JSONValue tools = JSONReader::parse(std::string("{\"tools\":") + std::string(json) + "}");
    return OC::parseTools(tools.get("tools"), disabled);
}

std::vector<std::string> names(const std::vector<OpenAIToolSpec>& tools) {
    std::vector<std::string> out;
    for (const auto& t : tools) out.push_back(t.name);
    return out;
}

TEST(ClientTools, ListsThatYieldNothing) {
    const char* three = R"([{"type":"function","function":{"name":"a"}},{"name":"b"},{"name":"c"}])";
    // With disabled set, even a valid three-tool list yields nothing.
    EXPECT_TRUE(parse(three, true).empty());
    EXPECT_TRUE(parse("[]").empty());
    // A lone object instead of an array yields nothing. So does an array with any non-object
    // member, such as 7 or null, which discards the valid entries beside it.
    EXPECT_TRUE(parse(R"({"name":"a"})").empty());
    EXPECT_TRUE(parse(R"([{"name":"a"},7])").empty());
    EXPECT_TRUE(parse(R"([{"name":"a"},null])").empty());
    // A null tools value yields an empty list rather than failing.
    EXPECT_TRUE(OC::parseTools(nullptr, false).empty());
}

TEST(ClientTools, NamesFromFunctionOrEntry) {
    // A top-level name serves when the function object has none. Names are trimmed, and numbers
    // and booleans become text, so true becomes "1".
    EXPECT_EQ(names(parse(R"([{"type":"function","function":{},"name":"own"}])")), std::vector<std::string>{"own"});
    EXPECT_EQ(names(parse(R"([{"type":"function","function":{"name":"  edit  "}}])")), std::vector<std::string>{"edit"});
    EXPECT_EQ(names(parse(R"([{"name":42}])")), std::vector<std::string>{"42"});
    EXPECT_EQ(names(parse(R"([{"name":true}])")), std::vector<std::string>{"1"});
    // A blank or missing name drops the entry. Duplicate names are both kept.
    EXPECT_TRUE(parse(R"([{"name":"   "}])").empty());
    EXPECT_TRUE(parse(R"([{"function":{"description":"no name"}}])").empty());
    EXPECT_EQ(names(parse(R"([{"name":"x"},{"name":"x"}])")), (std::vector<std::string>{"x", "x"}));
}

TEST(ClientTools, SchemaSearchOrder) {
    // A null schema key is passed over for the next one in the search, here input_schema.
    auto nullThenInput = parse(R"([{"function":{"name":"t","parameters":null,"input_schema":{"k":1}}}])");
    ASSERT_EQ(nullThenInput.size(), 1u);
    EXPECT_EQ(nullThenInput[0].parameters, JSONReader::parse(R"({"k":1})"));

    // When every function-level schema key is null, the entry's own parameters is used.
    auto entryAfterFunction =
        parse(R"([{"parameters":{"e":1},"function":{"name":"t","parameters":null,"json_schema":null}}])");
    EXPECT_EQ(entryAfterFunction[0].parameters, JSONReader::parse(R"({"e":1})"));

    // A function-level schema key wins over the entry's parameters, whatever their order in the
    // text.
    auto functionKeysFirst = parse(R"([{"parameters":{"e":1},"function":{"name":"t","schema":{"f":1}}}])");
    EXPECT_EQ(functionKeysFirst[0].parameters, JSONReader::parse(R"({"f":1})"));

    auto responsesStyle = parse(R"([{"type":"function","name":"t","parameters":{"type":"object"}}])");
    EXPECT_EQ(responsesStyle[0].parameters, JSONReader::parse(R"({"type":"object"})"));

    // All-null leaves parameters empty. A non-object value such as a string is kept as it is.
    auto none = parse(R"([{"name":"t","parameters":null}])");
    EXPECT_FALSE(none[0].parameters.has_value());

    auto scalar = parse(R"([{"name":"t","parameters":"text"}])");
    EXPECT_EQ(scalar[0].parameters, JSONValue("text"));
}

TEST(ClientTools, Descriptions) {
    // A blank inner description falls back to the outer one, descriptions are trimmed, and an
    // entry with none has no value.
    auto tools = parse(R"([{"description":"outer","function":{"name":"a","description":"  "}},
                           {"function":{"name":"b","description":" inner "}},
                           {"name":"c"}])");
    ASSERT_EQ(tools.size(), 3u);
    EXPECT_EQ(tools[0].description, "outer");
    EXPECT_EQ(tools[1].description, "inner");
    EXPECT_FALSE(tools[2].description.has_value());
}

}  // namespace
}  // namespace relayden

namespace relayden {
namespace {

TEST(ClientTools, SpecCoding) {
    OpenAIToolSpec full{"edit", "Edits", JSONReader::parse(R"({"type":"object"})")};
    // toJSON leaves out an absent description and absent parameters.
    EXPECT_EQ(full.toJSON().dump(), R"({"name":"edit","description":"Edits","parameters":{"type":"object"}})");
    EXPECT_EQ(OpenAIToolSpec::fromJSON(full.toJSON()), full);
    OpenAIToolSpec bare{"x", {}, {}};
    EXPECT_EQ(bare.toJSON().dump(), R"({"name":"x"})");
    // fromJSON accepts null description and parameters. It rejects a non-string name, a missing
    // name and a non-string description.
    EXPECT_EQ(OpenAIToolSpec::fromJSON(JSONReader::parse(R"({"name":"x","description":null,"parameters":null})")), bare);
    EXPECT_FALSE(OpenAIToolSpec::fromJSON(JSONReader::parse(R"({"name":3})")));
    EXPECT_FALSE(OpenAIToolSpec::fromJSON(JSONReader::parse(R"({"description":"d"})")));
    EXPECT_FALSE(OpenAIToolSpec::fromJSON(JSONReader::parse(R"({"name":"x","description":1})")));
}

}  // namespace
}  // namespace relayden
