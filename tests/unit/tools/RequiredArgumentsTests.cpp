#include <gtest/gtest.h>

#include "tools/RequiredArguments.h"
#include "unit/tools/ArgumentTestSupport.h"

using namespace relayden;
using relayden::testing::parseJSON;
using relayden::testing::parseObject;
using relayden::testing::toolWithSchema;
namespace OC = relayden::OpenAICompatibility;

namespace {

// The arguments after filling, for a tool whose schema is given.
JSONObject filled(std::string_view schema, std::string_view arguments, std::string_view source, const char* sdkTool,
                  std::string toolName = "client_tool") {
    auto tool = toolWithSchema(std::move(toolName), schema);
    JSONObject out = parseObject(arguments);
    OC::fillMissingRequiredSchemaArguments(out, parseObject(source), sdkTool, tool, std::nullopt);
    return out;
}

TEST(RequiredArguments, DescriptionsFromTheCall) {
    const char* shell = R"({"properties": {"command": {"type": "string"}, "description": {"type": "string"}},
                            "required": ["command", "description"]})";
    EXPECT_EQ(filled(shell, "{}", R"({"command": "npm test"})", "shell"),
              parseObject(R"({"command": "npm test", "description": "Run npm test"})"));
    const char* described = R"({"properties": {"description": {"type": "string"}}, "required": ["description"]})";
    EXPECT_EQ(filled(described, "{}", R"({"path": "src/a.ts"})", "write"),
              parseObject(R"({"description": "Write src/a.ts"})"));
    EXPECT_EQ(filled(described, "{}", "{}", "edit"), parseObject(R"({"description": "Edit file"})"));
    EXPECT_EQ(filled(described, "{}", "{}", "glob"), parseObject(R"({"description": "Find matching files"})"));
    EXPECT_EQ(filled(described, "{}", "{}", "mystery"), parseObject(R"({"description": "Run local tool"})"));
    EXPECT_EQ(filled(described, "{}", R"({"prompt": 3, "query": "q"})", "task"),
              parseObject(R"({"description": "Run subagent task"})"));
    EXPECT_EQ(filled(described, "{}", R"({"overview": "o"})", "createPlan"), parseObject(R"({"description": "o"})"));
    EXPECT_EQ(OC::requiredDescriptionArgument("read", parseObject(R"({"file": "out.txt"})"),
                                              parseObject(R"({"path": "src.txt"})")),
              "Read out.txt");
}

TEST(RequiredArguments, OperationsInTheEnumsSpelling) {
    const char* action = R"({"properties": {"action": {"type": "string", "enum": ["Read", "Write"]}},
                             "required": ["action"]})";
    EXPECT_EQ(filled(action, "{}", "{}", "read"), parseObject(R"({"action": "Read"})"));
    EXPECT_EQ(filled(action, "{}", "{}", "grep"), parseObject(R"({"action": "Read"})")) << "first enum value";
    const char* free = R"({"properties": {"action": {"type": "string"}, "mode": {}}, "required": ["action", "mode"]})";
    EXPECT_EQ(filled(free, "{}", "{}", "edit"), parseObject(R"({"action": "replace", "mode": "replace"})"));
    EXPECT_EQ(filled(free, "{}", "{}", "recordScreen"),
              parseObject(R"({"action": "START_RECORDING", "mode": "START_RECORDING"})"));
    EXPECT_EQ(OC::operationValue("delete", "op", toolWithSchema("t", R"({"properties": {"op": {"const": "REMOVE"}}})")),
              "REMOVE");
}

TEST(RequiredArguments, NumbersBooleansFoldersAndPatterns) {
    auto one = [](const char* property, const char* schema, const char* sdkTool) {
        std::string parameters = std::string(R"({"properties": {")") + property + "\": " + schema +
                                 "}, \"required\": [\"" + property + "\"]}";
        return filled(parameters, "{}", "{}", sdkTool);
    };
    EXPECT_EQ(one("timeout", R"({"type": "number", "minimum": 5})", "shell"), parseObject(R"({"timeout": 5})"));
    EXPECT_EQ(one("timeout", R"({"type": "integer", "minimum": 0})", "shell"), parseObject(R"({"timeout": 1})"));
    EXPECT_EQ(one("timeout", R"({"type": "number"})", "shell"), parseObject(R"({"timeout": 120000})"));
    EXPECT_EQ(one("timeout", R"({"type": "string"})", "shell"), parseObject("{}"));
    EXPECT_EQ(one("timeout", R"({"type": "number", "maximum": 600})", "shell"), parseObject("{}"))
        << "a synthesised value that breaks the schema is not placed";
    EXPECT_EQ(one("limit", R"({"type": "number"})", "read"), parseObject(R"({"limit": 200})"));
    EXPECT_EQ(one("offset", R"({"type": "number"})", "read"), parseObject(R"({"offset": 0})"));
    EXPECT_EQ(one("offset", R"({"type": "number", "minimum": -3})", "read"), parseObject(R"({"offset": -3})"));
    EXPECT_EQ(one("ignore_case", R"({"type": "boolean"})", "grep"), parseObject(R"({"ignore_case": false})"));
    EXPECT_EQ(one("path", R"({"type": "string"})", "grep"), parseObject(R"({"path": "."})"));
    EXPECT_EQ(one("path", R"({"type": "string"})", "read"), parseObject("{}"));
    EXPECT_EQ(one("pattern", R"({"type": "string"})", "glob"), parseObject(R"({"pattern": "**/*"})"));
    EXPECT_EQ(one("pattern", R"({"type": "string"})", "grep"), parseObject("{}"));
    EXPECT_EQ(one("cwd", R"({})", "shell"), parseObject(R"({"cwd": "."})"));
    EXPECT_EQ(one("x", R"({"default": [1], "type": "array"})", "shell"), parseObject(R"({"x": [1]})"));
}

TEST(RequiredArguments, SubagentTypes) {
    const char* task = R"({"properties": {"subagent_type": {"type": "string"}}, "required": ["subagent_type"]})";
    EXPECT_EQ(filled(task, "{}", R"({"subagentType": {"kind": "agent", "name": "  explore "}})", "task"),
              parseObject(R"({"subagent_type": "explore"})"));
    EXPECT_EQ(filled(task, "{}", "{}", "task"), parseObject(R"({"subagent_type": "general"})"));
    EXPECT_EQ(filled(task, "{}", "{}", "shell"), parseObject("{}"));
}

TEST(RequiredArguments, ArraysAndObjects) {
    EXPECT_EQ(filled(R"({"properties": {"tags": {"type": "array"}}, "required": ["tags"]})", "{}", "{}", "shell"),
              parseObject(R"({"tags": []})"));
    EXPECT_EQ(filled(R"({"properties": {"tags": {"type": "array", "minItems": 2,
                        "items": {"type": "string", "enum": ["x", "y"]}}}, "required": ["tags"]})",
                     "{}", "{}", "shell"),
              parseObject(R"({"tags": ["x", "x"]})"));
    EXPECT_EQ(filled(R"({"properties": {"who": {"type": "object", "properties": {"name": {"type": "string"}},
                        "required": ["name"]}}, "required": ["who"]})",
                     "{}", "{}", "shell"),
              parseObject("{}"));
    EXPECT_EQ(filled(R"({"properties": {"who": {"type": "object", "properties": {"name": {"type": "string"}}}},
                        "required": ["who"]})",
                     "{}", "{}", "shell"),
              parseObject(R"({"who": {}})"));
    EXPECT_EQ(filled(R"({"$defs": {"Opts": {"type": "object", "properties": {"cwd": {"type": "string"}},
                        "required": ["cwd"]}}, "properties": {"opts": {"$ref": "#/$defs/Opts"}},
                        "required": ["opts"]})",
                     "{}", "{}", "shell"),
              parseObject(R"({"opts": {"cwd": "."}})"));
}

TEST(RequiredArguments, SynthesisStopsAtDepthFour) {
    auto nested = [](int levels) {
        std::string schema = R"({"type": "object", "properties": {"cwd": {"type": "string"}}, "required": ["cwd"]})";
        for (int i = 0; i < levels; ++i)
            schema = R"({"type": "object", "properties": {"o": )" + schema + R"(}, "required": ["o"]})";
        return R"({"properties": {"top": )" + schema + R"(}, "required": ["top"]})";
    };
    // top (depth 0) -> o (1) -> o (2) -> o (3) -> cwd (4): too deep.
    EXPECT_EQ(filled(nested(3), "{}", "{}", "shell"), parseObject("{}"));
    EXPECT_EQ(filled(nested(2), "{}", "{}", "shell"), parseObject(R"({"top": {"o": {"o": {"cwd": "."}}}})"));
}

TEST(RequiredArguments, SourceValuesAndPresentValues) {
    const char* schema = R"({"properties": {"filePath": {"type": "string"}, "limit": {"type": "number"}},
                             "required": ["filePath", "limit"]})";
    EXPECT_EQ(filled(schema, "{}", R"({"file_path": "a.txt", "limit": "x"})", "read"),
              parseObject(R"({"filePath": "a.txt", "limit": 200})"));
    EXPECT_EQ(filled(schema, R"({"limit": "bad"})", R"({"filePath": 3})", "read"), parseObject(R"({"limit": "bad"})"))
        << "present values stay; a source value that breaks the schema is not copied";
    // A required name no property declares takes a present, non-null source value, and nothing else.
    EXPECT_EQ(filled(R"({"properties": {"a": {}}, "required": ["a", "zeta"]})", "{}", R"({"zeta": null, "a": null})", "x"),
              parseObject(R"({"a": null})"));
    EXPECT_EQ(filled(R"({"properties": {"a": {}}, "required": ["zeta"]})", "{}", R"({"zeta": 1})", "x"),
              parseObject(R"({"zeta": 1})"));
}

}  // namespace
