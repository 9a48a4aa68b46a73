/*
 * Checks how fillMissingRequiredSchemaArguments adds required arguments a call left out. It uses
 * the tool's schema, the source arguments and the SDK tool name. Each case builds a tool spec,
 * fills an argument object and compares it with the expected object. The cases cover descriptions,
 * operation words, numbers, paths, nested objects and arrays, and depth. They also show that
 * synthesised or copied values are placed only when they satisfy their schema, and that what
 * synthesis builds is charged to the current SynthesisAllowance.
 */
#include <gtest/gtest.h>

#include "testlib/TestSupport.h"
#include "tools/RequiredArguments.h"
#include "unit/tools/ArgumentTestSupport.h"

namespace relayden::testing {
namespace {

namespace OC = OpenAICompatibility;

// The arguments after filling, for a tool whose schema is given.
JSONObject filled(std::string_view schema, std::string_view arguments, std::string_view source, const char* sdkTool,
                  std::string toolName = "client_tool") {
    // The present arguments are filled in place and returned. The source arguments only supply
    // values, and std::nullopt is passed as the last argument.
    auto spec = tool(std::move(toolName), schema);
    JSONObject out = object(arguments);
    OC::fillMissingRequiredSchemaArguments(out, object(source), sdkTool, spec, std::nullopt);
    return out;
}

TEST(RequiredArguments, DescriptionsFromTheCall) {
    const char* shell = R"({"properties": {"command": {"type": "string"}, "description": {"type": "string"}},
                            "required": ["command", "description"]})";
    // A description is built from the call: the shell command "npm test" becomes "Run npm test",
    // and a write with path "src/a.ts" becomes "Write src/a.ts".
    EXPECT_EQ(filled(shell, "{}", R"({"command": "npm test"})", "shell"),
              object(R"({"command": "npm test", "description": "Run npm test"})"));
    const char* described = R"({"properties": {"description": {"type": "string"}}, "required": ["description"]})";
    EXPECT_EQ(filled(described, "{}", R"({"path": "src/a.ts"})", "write"),
              object(R"({"description": "Write src/a.ts"})"));
    // With nothing to describe, each known tool gets a fixed phrase, and an unknown tool name gets
    // "Run local tool".
    EXPECT_EQ(filled(described, "{}", "{}", "edit"), object(R"({"description": "Edit file"})"));
    EXPECT_EQ(filled(described, "{}", "{}", "glob"), object(R"({"description": "Find matching files"})"));
    EXPECT_EQ(filled(described, "{}", "{}", "mystery"), object(R"({"description": "Run local tool"})"));
    // Neither a numeric prompt nor the query string is used; the task still gets its fixed phrase.
    EXPECT_EQ(filled(described, "{}", R"({"prompt": 3, "query": "q"})", "task"),
              object(R"({"description": "Run subagent task"})"));
    // For createPlan the source's overview text is taken as the description as it stands.
    EXPECT_EQ(filled(described, "{}", R"({"overview": "o"})", "createPlan"), object(R"({"description": "o"})"));
    // The present arguments are read before the source, so "file": "out.txt" wins over the
    // source's "path".
    EXPECT_EQ(OC::requiredDescriptionArgument("read", object(R"({"file": "out.txt"})"),
                                              object(R"({"path": "src.txt"})")),
              "Read out.txt");
}

TEST(RequiredArguments, OperationsInTheEnumsSpelling) {
    const char* action = R"({"properties": {"action": {"type": "string", "enum": ["Read", "Write"]}},
                             "required": ["action"]})";
    // The operation is written in the enum's own spelling, so read becomes "Read"; for grep the
    // enum's first value is used.
    EXPECT_EQ(filled(action, "{}", "{}", "read"), object(R"({"action": "Read"})"));
    EXPECT_EQ(filled(action, "{}", "{}", "grep"), object(R"({"action": "Read"})")) << "first enum value";
    const char* free = R"({"properties": {"action": {"type": "string"}, "mode": {}}, "required": ["action", "mode"]})";
    // Without an enum the operation word is written as is, including into "mode", whose schema is
    // empty.
    EXPECT_EQ(filled(free, "{}", "{}", "edit"), object(R"({"action": "replace", "mode": "replace"})"));
    EXPECT_EQ(filled(free, "{}", "{}", "recordScreen"),
              object(R"({"action": "START_RECORDING", "mode": "START_RECORDING"})"));
    // A const on the property replaces the operation word, so delete yields "REMOVE".
    EXPECT_EQ(OC::operationValue("delete", "op", tool("t", R"({"properties": {"op": {"const": "REMOVE"}}})")),
              "REMOVE");
}

TEST(RequiredArguments, NumbersBooleansFoldersAndPatterns) {
    // Builds a schema with one required property and fills it from empty present and source
    // arguments.
    auto one = [](const char* property, const char* schema, const char* sdkTool) {
        std::string parameters = std::string(R"({"properties": {")") + property + "\": " + schema +
                                 "}, \"required\": [\"" + property + "\"]}";
        return filled(parameters, "{}", "{}", sdkTool);
    };
    // A number takes its minimum when one is given. An integer minimum of 0 yields 1, and with no
    // bounds a shell timeout is 120000.
    EXPECT_EQ(one("timeout", R"({"type": "number", "minimum": 5})", "shell"), object(R"({"timeout": 5})"));
    EXPECT_EQ(one("timeout", R"({"type": "integer", "minimum": 0})", "shell"), object(R"({"timeout": 1})"));
    EXPECT_EQ(one("timeout", R"({"type": "number"})", "shell"), object(R"({"timeout": 120000})"));
    // A string-typed timeout gets nothing, and 120000 is dropped against a maximum of 600 instead
    // of being clamped.
    EXPECT_EQ(one("timeout", R"({"type": "string"})", "shell"), object("{}"));
    EXPECT_EQ(one("timeout", R"({"type": "number", "maximum": 600})", "shell"), object("{}"))
        << "a synthesised value that breaks the schema is not placed";
    // A read gets a limit of 200 and an offset of 0, or the minimum when one is given, as with -3.
    EXPECT_EQ(one("limit", R"({"type": "number"})", "read"), object(R"({"limit": 200})"));
    EXPECT_EQ(one("offset", R"({"type": "number"})", "read"), object(R"({"offset": 0})"));
    EXPECT_EQ(one("offset", R"({"type": "number", "minimum": -3})", "read"), object(R"({"offset": -3})"));
    EXPECT_EQ(one("ignore_case", R"({"type": "boolean"})", "grep"), object(R"({"ignore_case": false})"));
    EXPECT_EQ(one("path", R"({"type": "string"})", "grep"), object(R"({"path": "."})"));
    EXPECT_EQ(one("path", R"({"type": "string"})", "read"), object("{}"));
    EXPECT_EQ(one("pattern", R"({"type": "string"})", "glob"), object(R"({"pattern": "**/*"})"));
    EXPECT_EQ(one("pattern", R"({"type": "string"})", "grep"), object("{}"));
    // "cwd" gets "." even with an empty schema, and a schema's default is copied as given.
    EXPECT_EQ(one("cwd", R"({})", "shell"), object(R"({"cwd": "."})"));
    EXPECT_EQ(one("x", R"({"default": [1], "type": "array"})", "shell"), object(R"({"x": [1]})"));
}

TEST(RequiredArguments, SubagentTypes) {
    const char* task = R"({"properties": {"subagent_type": {"type": "string"}}, "required": ["subagent_type"]})";
    // The subagent name is taken from the source's subagentType object with its spaces trimmed;
    // without one, only task falls back to "general".
    EXPECT_EQ(filled(task, "{}", R"({"subagentType": {"kind": "agent", "name": "  explore "}})", "task"),
              object(R"({"subagent_type": "explore"})"));
    EXPECT_EQ(filled(task, "{}", "{}", "task"), object(R"({"subagent_type": "general"})"));
    EXPECT_EQ(filled(task, "{}", "{}", "shell"), object("{}"));
}

TEST(RequiredArguments, ArraysAndObjects) {
    // An array gets as many items as minItems asks for, each the first enum value of the item
    // schema.
    EXPECT_EQ(filled(R"({"properties": {"tags": {"type": "array"}}, "required": ["tags"]})", "{}", "{}", "shell"),
              object(R"({"tags": []})"));
    EXPECT_EQ(filled(R"({"properties": {"tags": {"type": "array", "minItems": 2,
                        "items": {"type": "string", "enum": ["x", "y"]}}}, "required": ["tags"]})",
                     "{}", "{}", "shell"),
              object(R"({"tags": ["x", "x"]})"));
    // An object whose own required "name" cannot be synthesised is left out whole, while one with
    // nothing required becomes {}.
    EXPECT_EQ(filled(R"({"properties": {"who": {"type": "object", "properties": {"name": {"type": "string"}},
                        "required": ["name"]}}, "required": ["who"]})",
                     "{}", "{}", "shell"),
              object("{}"));
    EXPECT_EQ(filled(R"({"properties": {"who": {"type": "object", "properties": {"name": {"type": "string"}}}},
                        "required": ["who"]})",
                     "{}", "{}", "shell"),
              object(R"({"who": {}})"));
    // "$ref" into "$defs" is followed, so the nested required cwd is filled with ".".
    EXPECT_EQ(filled(R"({"$defs": {"Opts": {"type": "object", "properties": {"cwd": {"type": "string"}},
                        "required": ["cwd"]}}, "properties": {"opts": {"$ref": "#/$defs/Opts"}},
                        "required": ["opts"]})",
                     "{}", "{}", "shell"),
              object(R"({"opts": {"cwd": "."}})"));
}

TEST(RequiredArguments, SynthesisStopsAtDepthFour) {
    auto nested = [](int levels) {
        std::string schema = R"({"type": "object", "properties": {"cwd": {"type": "string"}}, "required": ["cwd"]})";
        for (int i = 0; i < levels; ++i)
            schema = R"({"type": "object", "properties": {"o": )" + schema + R"(}, "required": ["o"]})";
        return R"({"properties": {"top": )" + schema + R"(}, "required": ["top"]})";
    };
    // top (depth 0) -> o (1) -> o (2) -> o (3) -> cwd (4): too deep.
    EXPECT_EQ(filled(nested(3), "{}", "{}", "shell"), object("{}"));
    // Two wrappers put cwd at depth 3, which is still filled.
    EXPECT_EQ(filled(nested(2), "{}", "{}", "shell"), object(R"({"top": {"o": {"o": {"cwd": "."}}}})"));
}

// What a schema asks synthesis to build is charged to the request's allowance, which a
// schema of a few hundred bytes demanding 4096^3 values spends at once.
TEST(RequiredArguments, SynthesisDrawsFromTheRequestsAllowance) {
    // Nests the item schema inside the given number of arrays, each demanding count items.
    auto arrays = [](int levels, int count, const std::string& item) {
        std::string schema = item;
        for (int i = 0; i < levels; ++i)
            schema = R"({"type": "array", "minItems": )" + std::to_string(count) + R"(, "items": )" + schema + "}";
        return R"({"properties": {"tags": )" + schema + R"(}, "required": ["tags"]})";
    };
    const std::string word = R"({"enum": ["x"]})";
    const std::string large = R"({"enum": [")" + std::string(4096, 'x') + R"("]})";
    struct Case {
        std::string schema;
        std::size_t elements;  // of the filled "tags"; 0: left missing
    };
    // 4096 and 64 × 64 = 4096 single-letter values fit; 4096^3, 4096^2 and 4096 copies of a
    // 4096-byte string are refused whole, while 200 such copies fit.
    const Case cases[] = {
        {arrays(1, 4096, word), 4096},
        {arrays(2, 64, word), 64},
        {arrays(3, 4096, word), 0},
        {arrays(2, 4096, word), 0},
        {arrays(1, 4096, large), 0},  // 16 MB of copies
        {arrays(1, 200, large), 200},
    };
    for (const auto& c : cases) {
        auto out = filled(c.schema, "{}", "{}", "shell");
        if (c.elements == 0) {
            EXPECT_FALSE(out.contains("tags")) << c.schema.substr(0, 120);
            continue;
        }
        ASSERT_TRUE(out.contains("tags")) << c.schema.substr(0, 120);
        EXPECT_EQ(out.find("tags")->arrayValue()->size(), c.elements) << c.schema.substr(0, 120);
    }

    // One allowance for a whole request: once its values are spent, later fillings get nothing.
    OC::SynthesisAllowance request(5000);
    // The Scope makes this 5000-value allowance current for the rest of the test. The first 4096
    // values fit, and the second 4096 do not. After that even a one-element array is refused.
    OC::SynthesisAllowance::Scope scope(request);
    EXPECT_TRUE(filled(arrays(1, 4096, word), "{}", "{}", "shell").contains("tags"));
    EXPECT_FALSE(filled(arrays(1, 4096, word), "{}", "{}", "shell").contains("tags"));
    EXPECT_FALSE(filled(arrays(1, 1, word), "{}", "{}", "shell").contains("tags"));
}

TEST(RequiredArguments, SourceValuesAndPresentValues) {
    const char* schema = R"({"properties": {"filePath": {"type": "string"}, "limit": {"type": "number"}},
                             "required": ["filePath", "limit"]})";
    // The source's snake_case "file_path" fills "filePath". The source limit "x" is not a number,
    // so the read default 200 is used instead.
    EXPECT_EQ(filled(schema, "{}", R"({"file_path": "a.txt", "limit": "x"})", "read"),
              object(R"({"filePath": "a.txt", "limit": 200})"));
    // The present "bad" limit is kept as it is. The source filePath 3 is not a string, so it is
    // not copied, and no path is made up for a read.
    EXPECT_EQ(filled(schema, R"({"limit": "bad"})", R"({"filePath": 3})", "read"), object(R"({"limit": "bad"})"))
        << "present values stay; a source value that breaks the schema is not copied";
    // A required name no property declares takes a present, non-null source value, and nothing else.
    EXPECT_EQ(filled(R"({"properties": {"a": {}}, "required": ["a", "zeta"]})", "{}", R"({"zeta": null, "a": null})", "x"),
              object(R"({"a": null})"));
    EXPECT_EQ(filled(R"({"properties": {"a": {}}, "required": ["zeta"]})", "{}", R"({"zeta": 1})", "x"),
              object(R"({"zeta": 1})"));
}

}  // namespace
}  // namespace relayden::testing
