/*
 * Tests the tool-compatibility detectors in OpenAICompatibility. Each test builds small client
 * tools from inline JSON schemas with testing::tool, takes their property names from
 * toolPropertyNames, and passes both to a detector. The checks cover which property each detector
 * picks as a wrapper, a file-operation array, an edit array or a patch key. One test sends cyclic
 * $ref schemas through every canonical agent tool name and routing sample, so it passes only if
 * those walks return. Another checks name matching when normalisation leaves nothing.
 */
#include <gtest/gtest.h>

#include "support/JSONReader.h"
#include "support/Text.h"
#include "testlib/TestSupport.h"
#include "tools/ParameterSchemaShape.h"
#include "tools/ToolCompatibility.h"
#include "tools/ToolResolution.h"

namespace relayden {
namespace {

using testing::tool;

namespace OC = OpenAICompatibility;
using V = std::vector<std::string>;

TEST(ToolCompatibility, WrapperProperty) {
    auto wrapped = tool("t", R"({"properties":{"data":{"type":"object"},"payload":{"properties":{"command":{}}}}})");
    // Of the two object-like properties, only payload has nested properties. The detector returns
    // payload with its subschema and does not choose data, which is only typed object.
    auto found = OC::wrapperObjectArgumentProperty(wrapped, OC::toolPropertyNames(wrapped));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "payload");
    EXPECT_EQ(found->schema, JSONReader::parse(R"({"properties":{"command":{}}})"));

    // A lone property typed object with no properties of its own is not taken as a wrapper.
    auto empty = tool("t", R"({"properties":{"input":{"type":"object"}}})");
    EXPECT_FALSE(OC::wrapperObjectArgumentProperty(empty, OC::toolPropertyNames(empty)));
    EXPECT_FALSE(OC::wrapperObjectArgumentProperty(empty, {}));
}

TEST(ToolCompatibility, SelfReferringWrappersEnd) {
    // loop points back to its own root through input. pair cycles between $defs A and B through
    // args and params. mcp_loop points back to its root through arguments. Followed without a
    // stop, each of these cycles never ends.
    const std::vector<OpenAIToolSpec> tools = {
        tool("loop", R"({"type":"object","properties":{"input":{"$ref":"#"}}})"),
        tool("pair", R"({"properties":{"args":{"$ref":"#/$defs/B"}},
                         "$defs":{"A":{"properties":{"args":{"$ref":"#/$defs/B"}}},
                                  "B":{"properties":{"params":{"$ref":"#/$defs/A"}}}}})"),
        tool("mcp_loop", R"({"properties":{"arguments":{"$ref":"#"}}})")};
    // The results are ignored: these calls pass only by returning, for every canonical name
    // against every cyclic schema.
    for (const auto& name : OC::canonicalSDKToolNames())
        for (const auto& t : tools) OC::schemaLooksCompatible(name, t);
    // The detectors still reach verdicts despite the cycles: the mcp and shell routes accept their
    // loops, while pair is not taken for write.
    EXPECT_TRUE(OC::schemaLooksCompatible("mcp", tools[2]));
    EXPECT_TRUE(OC::schemaLooksCompatible("shell", tools[0]));
    EXPECT_FALSE(OC::schemaLooksCompatible("write", tools[1]));
    // Every routing sample is resolved against the cyclic tools, again only to show that
    // resolution returns.
    for (const auto& sample : OC::sdkRoutingSamples()) OC::resolveToolSpec(sample.name, sample.arguments, tools, {});
    EXPECT_TRUE(OC::hasAnyCompatibleTool(OC::canonicalSDKToolNames(), tools));
    EXPECT_TRUE(OC::hasDedicatedCompatibleTool(V{"mcp"}, tools));
}

TEST(ToolCompatibility, Detectors) {
    // changes is an anyOf of a string and an array. To find the per-item op, file, text, old and
    // replacement fields, the detector has to look into the array branch.
    auto ops = tool("files", R"({"properties":{"changes":{"anyOf":[{"type":"string"},
        {"type":"array","items":{"properties":{"op":{},"file":{},"text":{},"old":{},"replacement":{}}}}]}}})");
    V props = OC::toolPropertyNames(ops);
    auto write = OC::fileOperationArrayArgumentProperty("write", ops, props);
    ASSERT_TRUE(write);
    EXPECT_EQ(write->name, "changes");
    EXPECT_EQ(write->commandProperty, "op");
    EXPECT_EQ(write->pathProperty, "file");
    EXPECT_EQ(write->contentProperty, "text");
    EXPECT_EQ(write->oldProperty, "old");
    EXPECT_EQ(write->newProperty, "replacement");
    // The item tool keeps the outer tool's name, but its properties are those of the array items,
    // in declaration order.
    EXPECT_EQ(write->itemTool.name, "files");
    EXPECT_EQ(OC::toolPropertyNames(write->itemTool), (V{"op", "file", "text", "old", "replacement"}));
    // The same array is not offered for grep, so the match depends on the agent tool name as well
    // as on the schema.
    EXPECT_FALSE(OC::fileOperationArrayArgumentProperty("grep", ops, props));
    EXPECT_TRUE(OC::commandStyleFileToolSupports("delete", ops, props));

    auto edits = OC::editArrayArgumentProperty(ops, props);
    ASSERT_TRUE(edits);
    EXPECT_EQ(edits->name, "changes");
    EXPECT_EQ(edits->pathProperty, "file");

    // When both text and input are present, input is chosen. unified_diff is found on a tool with
    // an unrelated name, but input alone on a tool named x is not, so input counts only together
    // with the tool name here.
    auto patch = tool("apply_patch", R"({"properties":{"text":{},"input":{}}})");
    EXPECT_EQ(OC::patchPropertyKey(patch, OC::toolPropertyNames(patch)), "input");
    auto diff = tool("x", R"({"properties":{"unified_diff":{}}})");
    EXPECT_EQ(OC::patchPropertyKey(diff, OC::toolPropertyNames(diff)), "unified_diff");
    EXPECT_FALSE(OC::patchPropertyKey(tool("x", R"({"properties":{"input":{}}})"), V{"input"}));
}

}  // namespace
}  // namespace relayden

namespace relayden {
namespace {

// Two entirely non-ASCII names both normalise to "": they must not match each other.
TEST(ToolCallMatchesClientTool, EmptyNormalisedNamesMatchOnlyThemselves) {
    // Both names are wholly non-ASCII. A distinct name must not match, while spaces around the
    // same name are ignored.
    std::vector<OpenAIToolSpec> tools{{"検索", std::nullopt, std::nullopt}, {"読む", std::nullopt, std::nullopt}};
    EXPECT_FALSE(OpenAICompatibility::toolCallMatchesClientTool("検索", {}, "読む", tools));
    EXPECT_TRUE(OpenAICompatibility::toolCallMatchesClientTool("検索", {}, " 検索 ", tools));
    // Read_File matches readfile, so case and underscores do not count for ASCII names.
    EXPECT_TRUE(OpenAICompatibility::toolCallMatchesClientTool("Read_File", {}, "readfile", tools));

    // Two empty names are not equal, and two different accented letters are not equal either. The
    // same letter with a trailing space still matches, so names equal apart from spaces still
    // compare equal.
    EXPECT_FALSE(text::sameNormalizedName("", ""));
    EXPECT_FALSE(text::sameNormalizedName("\u00e9", "\u00fc"));
    EXPECT_TRUE(text::sameNormalizedName("\u00e9 ", "\u00e9"));
}

}  // namespace
}  // namespace relayden
