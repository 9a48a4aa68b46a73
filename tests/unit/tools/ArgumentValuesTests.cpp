/*
 * Checks how OpenAICompatibility normalizes the argument values a model sends before they reach a
 * client tool, against small schemas built by toolWithProperties. Most tests pass a raw value, a
 * property name, the tool and an optional ToolCallContext to normalizeToolArgumentValue, then
 * compare the result with the expected JSON. The cases cover timeouts scaled from milliseconds to
 * seconds, values coerced into arrays or parsed from JSON text, paths made absolute against a
 * working folder, subagent types pulled out of objects, and wrapper keys flattened by
 * expandedToolArguments. Only AbsolutePaths changes the mapping environment, through a
 * ScopedMappingEnvironment that pins the home folder.
 */
#include <gtest/gtest.h>

#include "testlib/TestSupport.h"
#include "unit/tools/ArgumentTestSupport.h"
#include "tools/ArgumentValues.h"
#include "tools/MappingEnvironment.h"

using namespace relayden;
namespace OC = relayden::OpenAICompatibility;

namespace {

using relayden::testing::object;
using relayden::testing::parse;

// A tool whose object schema has these properties.
OpenAIToolSpec toolWithProperties(std::string name, std::string_view properties) {
    // The properties text is spliced into the schema unchanged, so it must itself be a JSON object
    // text.
    return relayden::testing::tool(std::move(name), R"({"type": "object", "properties": )" + std::string(properties) + "}");
}

// Traced cases: a seconds timeout given as 120000 becomes 120, but 30 stays 30. 1000 gives 1 and
// 1001 gives 2, so the division rounds up. A source of timeout_ms always converts (500 to 1), and
// timeoutMs with -5 is raised to 1. A timeoutSeconds source keeps 1500. "limit" keeps 5000 even
// though its description mentions seconds.
TEST(ArgumentValues, TimeoutsInSeconds) {
    auto seconds = toolWithProperties("bash", R"({"timeout": {"type": "number", "description": "Timeout in seconds"},
                                    "timeout_seconds": {"type": "number"},
                                    "limit": {"type": "number", "description": "at most 5 seconds"}})");
    struct Case {
        const char* property;
        double value;
        // The argument name the value came from; empty when it came under the property's own name.
        const char* source;
        double result;
    };
    std::vector<Case> cases = {
        {"timeout", 120000, "timeout", 120}, {"timeout", 30, "timeout", 30},   {"timeout", 1000, "", 1},
        {"timeout", 1001, "", 2},            {"timeout", 500, "timeout_ms", 1}, {"timeout", 1500, "timeoutSeconds", 1500},
        {"timeout", -5, "timeoutMs", 1},     {"timeout_seconds", 90000, "", 90}, {"limit", 5000, "", 5000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OC::normalizeToolArgumentValue(JSONValue(c.value), c.property, seconds, std::nullopt, c.source),
                  JSONValue(c.result))
            << c.property << " " << c.value << " from " << c.source;

    // The description speaks of both milliseconds and seconds, and the milliseconds reading wins.
    auto millis = toolWithProperties("bash", R"({"timeout": {"type": "number",
                                   "description": "Timeout in milliseconds (ms), at most 600000 seconds"}})");
    EXPECT_FALSE(OC::toolPropertyPrefersSecondsTimeout(millis, "timeout"));
    // A timeout with an empty schema is not taken as seconds, yet a property named "seconds" that
    // is absent from the schema is.
    EXPECT_FALSE(OC::toolPropertyPrefersSecondsTimeout(toolWithProperties("bash", R"({"timeout": {}})"), "timeout"));
    EXPECT_TRUE(OC::toolPropertyPrefersSecondsTimeout(toolWithProperties("bash", R"({})"), "seconds"));
}

// A one-item array is repeated up to minItems, while ["a", "b"] stays short. An object is wrapped
// into a one-item array, trimmed JSON text is parsed, and text that fails to parse becomes a
// one-string array.
TEST(ArgumentValues, ArraysAndJSONText) {
    auto t = toolWithProperties("x", R"({"three": {"type": "array", "minItems": 3}, "list": {"type": ["array", "null"]},
                          "many": {"type": "array", "minItems": 100000000},
                          "nested": {"type": "object"}})");
    auto norm = [&](std::string_view value, const char* property) {
        return OC::normalizeToolArgumentValue(parse(value), property, t, std::nullopt);
    };
    EXPECT_EQ(norm(R"(["a"])", "three"), parse(R"(["a", "a", "a"])"));
    EXPECT_EQ(norm(R"(["a", "b"])", "three"), parse(R"(["a", "b"])"));
    EXPECT_EQ(norm(R"({"v": "x"})", "list"), parse(R"([{"v": "x"}])"));
    EXPECT_EQ(OC::normalizeToolArgumentValue(JSONValue(" [1, 2] "), "list", t, std::nullopt), parse("[1, 2]"));
    EXPECT_EQ(OC::normalizeToolArgumentValue(JSONValue("[oops"), "list", t, std::nullopt), parse(R"(["[oops"])"));
    // Array text that parses to an empty array is not padded up to minItems.
    EXPECT_EQ(OC::normalizeToolArgumentValue(JSONValue("[]"), "three", t, std::nullopt), parse("[]"));
    // Null stays null where the schema allows it, even for an array property.
    EXPECT_EQ(OC::normalizeToolArgumentValue(JSONValue(), "list", t, std::nullopt), JSONValue());
    // A huge minimum costs no memory: the copies stop long before it.
    auto big = OC::normalizeToolArgumentValue(JSONValue("x"), "many", t, std::nullopt);
    ASSERT_TRUE(big.isArray());
    EXPECT_LE(big.arrayValue()->size(), 4096u);
    // The minimum comes from the property's minItems.
    EXPECT_EQ(OC::toolPropertyArrayMinimum(t, "three"), 3);
    EXPECT_EQ(OC::normalizePosixPath("a//b///c"), "a/b/c");
    // The answer rests on the schema's type: an array property is preferred, and an object
    // property or an unknown name is not.
    EXPECT_TRUE(OC::toolPropertyPrefersArray(t, "many"));
    EXPECT_FALSE(OC::toolPropertyPrefersArray(t, "nested"));
    EXPECT_FALSE(OC::toolPropertyPrefersArray(t, "missing"));

    // Surrounding spaces are trimmed before parsing. Array text, broken text and non-strings all
    // give an empty result.
    EXPECT_EQ(OC::objectArgumentValue(JSONValue(" {\"a\": 1} ")), object(R"({"a": 1})"));
    EXPECT_FALSE(OC::objectArgumentValue(JSONValue("[1]")));
    EXPECT_FALSE(OC::objectArgumentValue(JSONValue("{oops")));
    EXPECT_FALSE(OC::objectArgumentValue(JSONValue(3)));
    EXPECT_FALSE(OC::arrayArgumentValue(JSONValue("{}")));
}

// The home folder is pinned to /home/dev, so each "~" below expands to it. "$HOME", URLs and
// drive-letter paths pass through untouched. Dot segments and repeated slashes collapse, and "/.."
// stops at the root. A relative path gets the context's folder in front, but only when that folder
// is absolute. Without a context, "src//x.ts" is returned as given, not normalized.
TEST(ArgumentValues, AbsolutePaths) {
    OC::ScopedMappingEnvironment environment({.homeFolder = [] { return std::string("/home/dev"); }});
    // The trailing slash of the folder does not double up: src/x.ts becomes /repo/src/x.ts.
    std::optional<ToolCallContext> repo = ToolCallContext{"/repo/"};
    std::optional<ToolCallContext> relative = ToolCallContext{"repo"};
    struct Case {
        const char* path;
        std::optional<ToolCallContext> context;
        const char* result;
    };
    std::vector<Case> cases = {
        {"~", std::nullopt, "/home/dev"},
        {" ~/notes/a.txt ", std::nullopt, "/home/dev/notes/a.txt"},
        {"~/../x", std::nullopt, "/home/x"},
        {"$HOME/a", repo, "$HOME/a"},
        {"https://example.com/a", repo, "https://example.com/a"},
        {"C:\\x", repo, "C:\\x"},
        {"/a/./b/../c/", std::nullopt, "/a/c"},
        {"/..", std::nullopt, "/"},
        {"//a//b", std::nullopt, "/a/b"},
        {"src/x.ts", repo, "/repo/src/x.ts"},
        {"src//x.ts", std::nullopt, "src//x.ts"},
        {"src//x.ts", repo, "/repo/src/x.ts"},
        {"src/x.ts", relative, "src/x.ts"},
        {"src/x.ts", ToolCallContext{"'undefined'"}, "src/x.ts"},
        {"../x", ToolCallContext{"/"}, "/x"},
        {"", repo, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(OC::absolutizeToolPath(c.path, c.context), c.result) << c.path;

    // Of the read_file tool's properties, file_path and the property described as an absolute path
    // get the context folder prepended. Plain "path" does not, and neither does grep's file_path,
    // so both the tool and the property decide.
    auto read = toolWithProperties("read_file", R"({"file_path": {"type": "string"}, "path": {"type": "string"},
                                     "target": {"type": "string", "description": "The ABSOLUTE PATH of the file"}})");
    EXPECT_EQ(OC::normalizeToolArgumentValue(JSONValue("a.txt"), "file_path", read, repo), JSONValue("/repo/a.txt"));
    EXPECT_EQ(OC::normalizeToolArgumentValue(JSONValue("a.txt"), "path", read, repo), JSONValue("a.txt"));
    EXPECT_EQ(OC::normalizeToolArgumentValue(JSONValue("a.txt"), "target", read, repo), JSONValue("/repo/a.txt"));
    auto grep = toolWithProperties("grep", R"({"file_path": {"type": "string"}})");
    EXPECT_EQ(OC::normalizeToolArgumentValue(JSONValue("a.txt"), "file_path", grep, repo), JSONValue("a.txt"));
}

// An array value is left alone, spaces included. A string is trimmed, and the camelCase property
// name is accepted even though the schema says subagent_type. From an object, a trimmed "name" is
// taken first, then "type" when the name is blank. An object whose name is not a string comes back
// unchanged.
TEST(ArgumentValues, SubagentTypes) {
    auto t = toolWithProperties("task", R"({"subagent_type": {"type": "string"}})");
    auto norm = [&](std::string_view value) {
        return OC::normalizeToolArgumentValue(parse(value), "subagent_type", t, std::nullopt);
    };
    EXPECT_EQ(norm(R"([" general "])").dump(), R"([" general "])");
    EXPECT_EQ(OC::normalizeToolArgumentValue(JSONValue(" explore "), "subagentType", t, std::nullopt),
              JSONValue("explore"));
    EXPECT_EQ(norm(R"({"kind": "agent", "name": "  general  "})"), JSONValue("general"));
    EXPECT_EQ(norm(R"({"name": " ", "type": "explore"})"), JSONValue("explore"));
    EXPECT_EQ(norm(R"({"name": 3})"), parse(R"({"name": 3})"));
    // Called directly, a blank string stays blank rather than being trimmed to empty.
    EXPECT_EQ(OC::taskSubagentTypeValue(JSONValue("  ")), JSONValue("  "));
}

// Wrapper keys are matched without regard to case, and their object or JSON-text contents are
// lifted to the top. A key already at the top level keeps its own value. Where two wrappers clash,
// a: 1 of Arguments is kept over a: 2 of ARGS. Empty wrappers vanish, and wrappers holding arrays
// or numbers stay. Nested wrappers unwrap in turn.
TEST(ArgumentValues, WrapperKeysAreFlattened) {
    struct Case {
        const char* arguments;
        const char* expanded;
    };
    std::vector<Case> cases = {
        {R"({"path": "top", "input": {"path": "inner", "limit": 5}})", R"({"path": "top", "limit": 5})"},
        {R"({"arguments": "{\"path\": \"a.txt\"}"})", R"({"path": "a.txt"})"},
        {R"({"targeting": {"dir": "src"}, "x": 1})", R"({"dir": "src", "x": 1})"},
        {R"({"targeting": "src"})", R"({"targeting": "src"})"},
        {R"({"Arguments": {"a": 1}, "ARGS": {"a": 2, "b": 2}, "Input": {"c": 3}})", R"({"a": 1, "b": 2, "c": 3})"},
        {R"({"args": {}, "params": " {} ", "x": 1})", R"({"x": 1})"},
        {R"({"args": [1], "input": 3})", R"({"args": [1], "input": 3})"},
        {R"({"args": {"a": 1}, "a": 2})", R"({"a": 2})"},
        {R"({"args": {"args": {"deep": true}}})", R"({"deep": true})"},
    };
    for (const auto& c : cases) EXPECT_EQ(OC::expandedToolArguments(object(c.arguments)), object(c.expanded)) << c.arguments;

    // Wrappers nested without end stop being unwrapped at a fixed depth instead of exhausting the stack.
    std::string deep = R"({"leaf": 1})";
    // 300 levels of "args" around a single leaf.
    for (int i = 0; i < 300; ++i) deep = R"({"args": )" + deep + "}";
    auto expanded = OC::expandedToolArguments(object(deep));
    // Unwrapping stops with one "args" wrapper still left, so the leaf never reaches the top.
    ASSERT_EQ(expanded.size(), 1u);
    EXPECT_TRUE(expanded.contains("args"));
}

}  // namespace
