#include <gtest/gtest.h>

#include "testlib/TestSupport.h"
#include "tools/ArgumentNormalization.h"
#include "tools/MappingEnvironment.h"
#include "tools/SchemaEvaluator.h"
#include "tools/ToolCallEmission.h"
#include "tools/ToolVocabulary.h"
#include "unit/tools/ToolFixtureDriver.h"
#include "unit/tools/ArgumentTestSupport.h"

using namespace relayden;
namespace OC = relayden::OpenAICompatibility;

namespace {

using relayden::testing::object;
using relayden::testing::tool;

// Parses the argument text, passes 0 as the fourth argument, and forwards the optional context.
// The context's root is what relative paths get joined to, as "/r" turns "a.txt" into "/r/a.txt"
// below.
JSONObject normalized(std::string_view arguments, const char* sdkTool, const OpenAIToolSpec& tool,
                      std::optional<ToolCallContext> context = std::nullopt) {
    return OC::normalizeArguments(object(arguments), sdkTool, tool, 0, context);
}

// A JSON string under "arguments" is parsed and its keys used. With an "input" object, the
// top-level "path" wins over the inner one while "limit" is taken from inside. "ARGS" in capitals
// unwraps too, keeping sibling "b". The MCP call tool keeps its wrapper untouched.
TEST(ArgumentNormalization, WrappedArgumentsAreUnwrappedFirstExceptForMCP) {
    auto read = tool("read_file", R"({"properties": {"path": {"type": "string"}, "limit": {}}})");
    EXPECT_EQ(normalized(R"({"arguments": "{\"path\": \"a.txt\"}"})", "read", read), object(R"({"path": "a.txt"})"));
    EXPECT_EQ(normalized(R"({"path": "top", "input": {"path": "inner", "limit": 5}})", "read", read),
              object(R"({"path": "top", "limit": 5})"));
    auto bare = OpenAIToolSpec{"anything", {}, {}};
    EXPECT_EQ(normalized(R"({"ARGS": {"a": 1}, "b": 2})", "read", bare), object(R"({"a": 1, "b": 2})"));
    EXPECT_EQ(normalized(R"({"ARGS": {"a": 1}, "b": 2})", "call_mcp_tool", OpenAIToolSpec{"call_mcp_tool", {}, {}}),
              object(R"({"ARGS": {"a": 1}, "b": 2})"));
}

// A tool named like the string-replace editor gets command "create", and fileText renamed to
// file_text, with no schema at all.
TEST(ArgumentNormalization, EditorToolsTakeEditorArgumentsEvenWithoutSchema) {
    auto editor = OpenAIToolSpec{"Str-Replace-Editor", {}, {}};
    EXPECT_EQ(normalized(R"({"path": "a", "fileText": "x"})", "write", editor),
              object(R"({"command": "create", "path": "a", "file_text": "x"})"));
}

// The schema nests "payload" three deep. The command ends up wrapped in two payload levels, not
// three.
TEST(ArgumentNormalization, AtMostTwoWrapperLevels) {
    auto nested = tool("deep", R"({"properties": {"payload": {"type": "object", "properties": {
        "payload": {"type": "object", "properties": {"payload": {"type": "object", "properties": {
        "command": {"type": "string"}}}}}}}}})");
    // Levels 0 and 1 unwrap; at the third the call finds no property and stays as it came.
    EXPECT_EQ(normalized(R"({"command": "ls"})", "shell", nested),
              object(R"({"payload": {"payload": {"command": "ls"}}})"));
}

// With additionalProperties true, the unmatched "extra" survives and "path" is joined to the
// context root. With an empty-object additionalProperties, fileText is still dropped. A schema
// with no additionalProperties drops "mode".
TEST(ArgumentNormalization, CopyRulesConsumeTheirKeys) {
    auto open = tool("write_file", R"({"properties": {"file_path": {"type": "string"}, "content": {}},
                                               "additionalProperties": true})");
    EXPECT_EQ(normalized(R"({"path": "a.txt", "fileText": "x", "extra": 1})", "write", open, ToolCallContext{"/r"}),
              object(R"({"file_path": "/r/a.txt", "content": "x", "extra": 1})"));
    auto pathOnly = tool("write_file", R"({"properties": {"path": {}}, "additionalProperties": {}})");
    EXPECT_EQ(normalized(R"({"path": "a.txt", "fileText": "x"})", "write", pathOnly), object(R"({"path": "a.txt"})"))
        << "fileText was consumed by its copy rule";
    auto strict = tool("write_file", R"({"properties": {"path": {}}})");
    EXPECT_EQ(normalized(R"({"path": "a.txt", "mode": "0644"})", "write", strict), object(R"({"path": "a.txt"})"));
    EXPECT_EQ(normalized(R"({"fileText": "x"})", "write", strict), object(R"({"fileText": "x"})"))
        << "nothing copied: the arguments as they came";
}

// An empty listing call gets path ".". When the schema also declares "ignore", no path is added.
// For a glob, the text " undefined " counts as no directory, and "null" likewise. The directory is
// left out when optional and set to "." when required. A target holding wildcards is split into a
// root resolved against the context and a pattern.
TEST(ArgumentNormalization, ListingsAndGlobs) {
    auto lister = tool("list_files", R"({"properties": {"path": {"type": "string"}, "recursive": {}}})");
    EXPECT_EQ(normalized("{}", "ls", lister), object(R"({"path": "."})"));
    EXPECT_EQ(normalized(R"({"ignore": ["node_modules"]})", "ls",
                         tool("list_files", R"({"properties": {"path": {}, "ignore": {}}})")),
              object(R"({"ignore": ["node_modules"]})"));

    auto optionalDir = tool("glob", R"({"properties": {"pattern": {}, "path": {}}})");
    auto requiredDir = tool("glob", R"({"properties": {"pattern": {}, "path": {}}, "required": ["path"]})");
    EXPECT_EQ(normalized(R"({"targetDirectory": " undefined ", "globPattern": "*.ts"})", "glob", optionalDir),
              object(R"({"pattern": "*.ts"})"));
    EXPECT_EQ(normalized(R"({"targetDirectory": "null", "globPattern": "*.ts"})", "glob", requiredDir),
              object(R"({"pattern": "*.ts", "path": "."})"));
    EXPECT_EQ(normalized(R"({"targetDirectory": "src/**/*.tsx"})", "glob", optionalDir, ToolCallContext{"/repo"}),
              object(R"({"pattern": "**/*.tsx", "path": "/repo/src"})"));
}

// The clock is pinned to 42, so the log file name in the expected command is fixed.
TEST(ArgumentNormalization, ShellCalls) {
    OC::ScopedMappingEnvironment environment({.nowSeconds = [] { return std::int64_t{42}; }});
    auto shell = tool("shell", R"({"properties": {"cmd": {"type": "string"}, "workdir": {}, "directory": {},
        "description": {"type": "string"}}, "required": ["cmd", "workdir"]})");
    // "yarn dev" comes back wrapped to run in the background, with output sent to a log in a fresh
    // temporary folder. "cwd": "workspace" becomes workdir ".". Since the schema declares
    // "description", it is filled as "Run yarn dev".
    EXPECT_EQ(normalized(R"({"command": "yarn dev", "cwd": "workspace"})", "shell", shell),
              object(R"({"cmd": "relayden_log_dir=$(mktemp -d \"${TMPDIR:-/tmp}/relayden.XXXXXX\") && { nohup sh -lc -- 'yarn dev' > \"$relayden_log_dir/dev-server-42.log\" 2>&1 < /dev/null & echo \"Started background process $! (log: $relayden_log_dir/dev-server-42.log)\"; }",
                              "workdir": ".", "description": "Run yarn dev"})"));
    // An unknown key of a shell call finds the shell tool's working directory before the common folder names.
    auto plain = tool("bash", R"({"properties": {"command": {}, "workdir": {}, "directory": {}}})");
    EXPECT_EQ(normalized(R"({"command": "ls", "cwd": "/srv"})", "shell", plain),
              object(R"({"command": "ls", "workdir": "/srv"})"));
}

TEST(ArgumentNormalization, TasksTodosAndRecordings) {
    auto task = tool("task", R"({"properties": {"description": {}, "prompt": {}, "subagent_type": {}},
        "required": ["description", "prompt", "subagent_type"]})");
    EXPECT_EQ(normalized(R"({"summary": "s", "instructions": "p", "subagentType": {"name": "  explore  "}})", "task", task),
              object(R"({"description": "s", "prompt": "p", "subagent_type": "explore"})"));
    auto todos = tool("todo", R"({"properties": {"items": {"type": "array"}}})");
    EXPECT_EQ(normalized(R"({"todos": [{"content": "a", "status": "Done"}]})", "todowrite", todos),
              object(R"({"items": [{"content": "a", "status": "completed", "priority": "medium"}]})"));
    auto recorder = tool("record_screen", R"({"properties": {"action": {"enum": ["begin", "stop", "cancel"]}}})");
    EXPECT_EQ(normalized(R"({"mode": "STOP_RECORDING"})", "recordScreen", recorder), object(R"({"action": "stop"})"));
    auto search = tool("codebase_search", R"({"properties": {"query": {}, "target_directories": {"type": "array"},
        "explanation": {}}})");
    EXPECT_EQ(normalized(R"({"query": "q", "targetDirectories": "src", "why": "w"})", "semSearch", search),
              object(R"({"query": "q", "target_directories": ["src"]})"));
}

// An MCP tool declaring no properties receives the inner payload rather than the routing keys. An
// empty "args" gives {}. A string under "arguments" is parsed, and its "depth" survives even
// though additionalProperties is false.
TEST(ArgumentNormalization, MCPToolsWithoutPropertiesReceiveThePayload) {
    auto strict = tool("mcp__fs__list_roots", R"({"type": "object", "properties": {}, "additionalProperties": false})");
    EXPECT_EQ(normalized(R"({"providerIdentifier": "fs", "toolName": "list_roots", "args": {}})", "mcp", strict),
              object("{}"));
    EXPECT_EQ(normalized(R"({"server": "fs", "tool": "list_roots", "arguments": "{\"depth\": 2}"})", "mcp", strict),
              object(R"({"depth": 2})"));
    // A generic MCP tool of the client takes the call as it came.
    EXPECT_EQ(normalized(R"({"server": "fs", "tool": "x"})", "mcp", OpenAIToolSpec{"mcp", {}, {}}),
              object(R"({"server": "fs", "tool": "x"})"));
}

}  // namespace

namespace {

// Odd and hostile agent arguments over every captured tool list: the mapping
// answers with a call that fits the client's schema, or with none, and never stops.
TEST(ArgumentNormalization, HostileArgumentsNeverStopTheMapping) {
    // Builds 200 nested "args" wrappers around one leaf.
    std::string deep = R"({"leaf": 1})";
    for (int i = 0; i < 200; ++i) deep = R"({"args": )" + deep + "}";
    // The inputs are huge numbers, wrong types, nulls, and half-finished JSON strings. They also
    // include broken globs and patterns, quotes, backticks, control characters and shell
    // substitutions in text, and empty names.
    std::vector<std::string> arguments = {
        R"({"path": 1e300, "offset": -1e300, "limit": 1e300, "timeout": 1e300})",
        R"({"path": ["a", {"b": null}], "fileText": {"x": []}, "oldString": 3, "newString": null})",
        R"({"args": "{\"args\": \"{\\\"path\\\": \\\"x\\\"}\"}", "input": "{", "params": "[1,"})",
        deep,
        R"({"command": null, "timeout": -5, "workingDirectory": {"a": 1}, "cwd": []})",
        R"({"todos": "[{]", "targetDirectory": "**/*/[", "globPattern": "", "pattern": "(", "mode": 7})",
        R"({"path": "-rf /", "fileText": "\u0000\u001f'\"$(rm -rf ~)`x`\nRELAYDEN_EOF\nPY", "replaceAll": "yes"})",
        R"({"providerIdentifier": "", "toolName": "", "args": [], "subagentType": {"name": ["x"]}})",
        R"({"paths": [[[]]], "targetDirectories": [1, 2], "query": {}, "todos": [null, 1, {"status": 3}]})",
        "{}",
    };
    // Every SDK routing sample name is tried, plus a bare MCP name and an unknown one.
    std::vector<std::string> names = {"mcp", "unknownTool"};
    for (const auto& sample : OC::sdkRoutingSamples()) names.push_back(sample.name);

    // The home folder is pinned, so results don't depend on the machine running the test.
    OC::ScopedMappingEnvironment environment({.homeFolder = [] { return std::string("/home/dev"); }});
    // Each capture file gives one client's tool list.
    for (const char* file : {"ai-sdk.jsonl", "cline.jsonl", "codex.jsonl", "kilo.jsonl", "pi.jsonl"}) {
        auto tools = relayden::testing::toolsOfCapture(file);
        for (const auto& text : arguments)
            for (const auto& name : names) {
                CursorToolCall call{name, object(text)};
                auto resolved = OC::resolveToolCall(call, tools, ToolCallContext{"/home/dev/project"});
                // Resolving to no call is an allowed answer, not a failure.
                if (!resolved) continue;
                // A resolved call must name one of the client's tools. Its arguments must satisfy
                // that tool's schema and serialise to non-empty text.
                auto tool = OC::toolSpec(resolved->name, tools);
                ASSERT_TRUE(tool) << file << " " << name;
                EXPECT_TRUE(OC::toolArgumentsSatisfySchema(resolved->arguments, *tool)) << file << " " << name;
                EXPECT_FALSE(OC::toolCallArgumentsText(resolved->arguments).empty());
            }
    }
}

}  // namespace
