/*
 * Tests which user requests call for a local tool, given the client's tools, and the hint lines
 * added to the prompt for them. shouldRequireLocalTool weighs the request's verbs, file names and
 * paths against the tools on offer. appendRequiredLocalToolHint adds a fixed marker and reason and
 * then one instruction. requestedToolHint writes the line used when the text names a tool.
 */
#include <gtest/gtest.h>

#include "openai/RequiredLocalToolHints.h"
#include "testlib/TestSupport.h"

using namespace relayden;
using namespace relayden::OpenAICompatibility;

namespace {

using relayden::testing::tool;

// Four tool specs built by the test helper tool from a name and a JSON schema.
const OpenAIToolSpec writeFile = tool("write_file", R"({"type":"object","properties":{"path":{"type":"string"},"content":{"type":"string"}}})");
const OpenAIToolSpec readFile = tool("read_file", R"({"type":"object","properties":{"path":{"type":"string"}}})");
const OpenAIToolSpec grepTool = tool("grep", R"({"type":"object","properties":{"pattern":{"type":"string"}}})");
const OpenAIToolSpec shellTool = tool("bash", R"({"type":"object","properties":{"command":{"type":"string"}}})");

TEST(RequiredLocalToolHints, WhichRequestsNeedALocalTool) {
    struct Case {
        std::string text;
        std::vector<OpenAIToolSpec> tools;
        bool expected;
    };
    std::vector<Case> cases = {
        {"create hello.txt on the desktop", {}, false},
        {"create hello.txt on the desktop", {writeFile}, true},
        {"create hello.txt on the desktop", {shellTool}, true},
        {"please update the readme", {writeFile}, false},
        {"please update README.md", {writeFile}, true},
        {"Build a React dashboard", {writeFile}, true},
        {"Build a React dashboard", {readFile}, false},
        {"where is the config loaded in this repo?", {grepTool}, true},
        {"list the files in the current folder", {shellTool}, true},
        {"run the dev server", {shellTool}, true},
        {"run the dev server", {writeFile, readFile}, false},
        {"restart the server", {shellTool}, false},
        {"keep running the server", {shellTool}, false},
        {"what is 2/3?", {readFile}, false},  // a slash is a path hint, but no verb asks for work
        {"show me 2/3", {readFile}, true},
        {"use write_file", {readFile, writeFile}, true},
        {"hello there", {writeFile, shellTool}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(shouldRequireLocalTool(c.text, c.tools), c.expected) << c.text;
}

TEST(RequiredLocalToolHints, HintBlock) {
    const std::string marker = "LOCAL TOOL REQUIRED FOR THE LATEST USER REQUEST:";
    const std::string reason =
        "The latest user request requires local filesystem or shell execution. Emit exactly one SDK tool call next "
        "and no prose.";
    struct Case {
        std::vector<OpenAIToolSpec> tools;
        std::string text;
        std::string instruction;
    };
    // One instruction follows the marker and reason: a tool named in the text wins; otherwise a
    // writer is preferred over the shell; the shell alone gets the heredoc advice; with neither,
    // the writer advice is still given.
    std::vector<Case> cases = {
        {{readFile, writeFile},
         "please use the write_file tool",
         "Use SDK mcp now with providerIdentifier \"client\", toolName \"write_file\", and args matching the "
         "write_file schema. Do not substitute another tool for this explicitly requested client tool. After the "
         "client returns a LOCAL TOOL RESULT, continue."},
        {{shellTool, writeFile},
         "create a.txt",
         "For creating or updating files, use SDK mcp for an exact client write/edit file tool with matching "
         "arguments. Do not use shell/bash for file writes when a write/edit tool is available. After the client "
         "returns a LOCAL TOOL RESULT, continue."},
        {{shellTool},
         "create a.txt",
         "Use SDK mcp for the client shell/bash tool. For creating or overwriting a file, run mkdir -p for the "
         "parent directory and write the file with a single quoted heredoc. After the client returns a LOCAL TOOL "
         "RESULT, continue."},
        {{readFile},
         "create a.txt",
         "For creating or overwriting a file, use SDK mcp for an exact client write/edit file tool with matching "
         "arguments. After the client returns a LOCAL TOOL RESULT, continue."},
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines = {"before"};
        appendRequiredLocalToolHint(lines, c.tools, c.text);
        // A blank line goes before the marker, after the existing lines.
        EXPECT_EQ(lines, (std::vector<std::string>{"before", "", marker, reason, c.instruction})) << c.text;
    }
}

TEST(RequiredLocalToolHints, RequestedToolLine) {
    // The argument is inserted verbatim, white space and line feed included, as the tool name and
    // before "schema".
    EXPECT_EQ(requestedToolHint(" write_file\n"),
              "Use SDK mcp now with providerIdentifier \"client\", toolName \"write_file\", and args matching the "
              " write_file\n schema. Do not substitute another tool for this explicitly requested client tool.");
    // A blank name keeps the same opening but ends with a shorter sentence.
    EXPECT_EQ(requestedToolHint("  "),
              "Use SDK mcp now with providerIdentifier \"client\", toolName \"  \", and args matching the    schema. "
              "Do not substitute a different tool.");
}

}  // namespace
