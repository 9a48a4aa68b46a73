/*
 * Checks the tool inventory section added to the prompt: when it is included, which lines it holds
 * for a given tool choice, the per-tool JSON records, and the routing map from agent tool names to
 * client tools. Tool specs are built from a name, an optional description and optional schema
 * text; inventory() runs appendToolInventory with an optional parsed tool_choice and returns the
 * lines.
 */
#include <gtest/gtest.h>

#include "openai/ToolInventory.h"
#include "support/CompilerWarnings.h"
#include "support/JSONReader.h"
#include "testlib/TestSupport.h"

using namespace relayden;
using namespace relayden::OpenAICompatibility;

namespace {

using relayden::testing::parse;

// A missing schema leaves parameters empty, which changes the shape of the tool's record.
OpenAIToolSpec tool(std::string name, std::optional<std::string> description, std::optional<std::string_view> schema) {
    std::optional<JSONValue> parameters;
    if (schema) parameters = JSONReader::parse(*schema);
    return OpenAIToolSpec{std::move(name), std::move(description), std::move(parameters)};
}

const OpenAIToolSpec shellTool = tool("bash", "Run a shell command",
                                      R"({"type":"object","properties":{"command":{"type":"string"}},"required":["command"]})");
const OpenAIToolSpec writeFile =
    tool("write_file", std::nullopt, R"({"type":"object","properties":{"path":{"type":"string"},"content":{"type":"string"}}})");
const OpenAIToolSpec readFile = tool("read_file", std::nullopt, R"({"type":"object","properties":{"path":{"type":"string"}}})");
const OpenAIToolSpec lookup = tool("lookup", std::nullopt, R"({"type":"object","properties":{"url":{"type":"string"}}})");

// A null choice passes no tool_choice pointer at all.
std::vector<std::string> inventory(const std::vector<OpenAIToolSpec>& tools, const char* choice = nullptr) {
    std::vector<std::string> lines;
    std::optional<JSONValue> toolChoice;
    if (choice) toolChoice = parse(choice);
    appendToolInventory(lines, tools, toolChoice ? &*toolChoice : nullptr, std::nullopt);
    return lines;
}

TEST(ToolInventory, WhenToInclude) {
    JSONValue autoChoice = parse(R"("auto")"), required = parse(R"("required")"),
              named = parse(R"({"type":"function","function":{"name":"write_file"}})");
    // No tools means no section even when a tool is required; with auto it follows the last flag,
    // while a named or required choice always includes it, as does a null choice with this prompt
    // and the flag false.
    EXPECT_FALSE(shouldIncludeToolInventory({}, &required, "create a.txt", true));
    EXPECT_FALSE(shouldIncludeToolInventory({writeFile}, &autoChoice, "hello", false));
    EXPECT_TRUE(shouldIncludeToolInventory({writeFile}, &autoChoice, "hello", true));
    EXPECT_TRUE(shouldIncludeToolInventory({writeFile}, &named, "hello", false));
    EXPECT_TRUE(shouldIncludeToolInventory({writeFile}, &required, "hello", false));
    EXPECT_TRUE(shouldIncludeToolInventory({writeFile}, nullptr, "create a.txt", false));
}

TEST(ToolInventory, SectionShape) {
    // The first entry is blank, then the heading, then the target names in the given order.
    auto lines = inventory({readFile, writeFile, lookup}, R"("required")");
    ASSERT_GE(lines.size(), 12u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "LOCAL TOOL INVENTORY:");
    EXPECT_EQ(lines[2], "Client tool targets: read_file, write_file, lookup");
    // With file tools present this entry steers file work away from the shell.
    EXPECT_EQ(lines[8],
              "For file reads, writes, edits, search, listing, and deletes, prefer exact client file tools through SDK "
              "mcp. Do not use shell/bash for those operations when write/read/edit/glob/grep/ls/delete tools are "
              "available.");
    // A required choice ends the section with a demand for a call, and the routing map is among
    // the lines.
    EXPECT_EQ(lines.back(), "You must call at least one tool.");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "SDK TOOL ROUTING MAP:"), lines.end());

    // A named choice ends with that tool's instruction and leaves out the generic demand.
    auto named = inventory({readFile, writeFile}, R"({"type":"function","function":{"name":"write_file"}})");
    EXPECT_EQ(named.back(),
              "Use SDK mcp now with providerIdentifier \"client\", toolName \"write_file\", and args matching the "
              "write_file schema. Do not substitute another tool for this explicitly requested client tool.");
    EXPECT_EQ(std::find(named.begin(), named.end(), "You must call at least one tool."), named.end());

    // A lone shell tool puts the shell fallback in the same slot.
    EXPECT_EQ(inventory({shellTool})[8],
              "A shell client tool is available as the fallback local execution route. For file creation through "
              "shell, use mkdir -p and a quoted heredoc.");
    // Neither file tools nor a shell: the tool records follow the fixed lines directly.
    EXPECT_EQ(parse(inventory({lookup})[8]), parse(R"({"name":"lookup","parameters":"provided through the client MCP tool schema",
        "sdk_mcp":{"providerIdentifier":"client","toolName":"lookup","args":"match this tool schema"}})"));
    // No tools yields no lines at all.
    EXPECT_TRUE(inventory({}).empty());
}

TEST(ToolInventory, Records) {
    std::string exact(180, 'd');
    // A description of exactly 180 characters is kept whole; the record's name stays untrimmed
    // while toolName is trimmed, a record without schema has no parameters member, and a name that
    // trims to empty gets no sdk_mcp member.
    EXPECT_EQ(JSONValue(toolInventoryRecord(tool(" padded ", exact, std::nullopt))),
              parse(R"({"name":" padded ","description":")" + exact +
                   R"(","sdk_mcp":{"providerIdentifier":"client","toolName":"padded","args":"match this tool schema"}})"));
    RELAYDEN_GCC12_STRING_INSERT_BEGIN
    std::string longer = "\u00e9" + std::string(180, 'd');
    // é plus 180 d is 181 characters, so it is cut to é, 179 d and three dots: the limit counts é
    // as one character though it is two bytes.
    EXPECT_EQ(*toolInventoryRecord(tool("t", longer, std::nullopt)).find("description"),
              JSONValue("\u00e9" + std::string(179, 'd') + "..."));
    RELAYDEN_GCC12_STRING_INSERT_END
    EXPECT_EQ(JSONValue(toolInventoryRecord(tool(" \n", std::nullopt, "{}"))),
              parse(R"({"name":" \n","parameters":"provided through the client MCP tool schema"})"));

    // A blank name gets no preferred route but stays among the targets.
    auto records = sdkRoutingRecords({tool("  ", std::nullopt, std::nullopt), lookup}, std::nullopt);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(JSONValue(records[0]),
              parse(R"({"sdk":"mcp","preferred":true,"client":"lookup","sdkArgs":{"providerIdentifier":"client","toolName":"lookup","args":"match client schema"}})"));
    // Targets are listed untrimmed, so the blank name shows as two spaces before the comma.
    EXPECT_EQ(inventory({tool("  ", std::nullopt, std::nullopt), lookup})[2], "Client tool targets:   , lookup");
}

TEST(ToolInventory, RoutingMapThroughAShellTool) {
    // Every sample a shell can carry, rewritten as a command; the others are absent.
    auto records = sdkRoutingRecords({shellTool}, std::nullopt);
    std::vector<std::string> routed;
    for (const auto& r : records) routed.push_back(*r.find("sdk")->stringValue());
    // Ten records: the preferred mcp route first, then the shell, the file operations and
    // semSearch, each rewritten as a shell command.
    EXPECT_EQ(routed, (std::vector<std::string>{"mcp", "shell", "read", "write", "edit", "delete", "glob", "grep", "ls",
                                                "semSearch"}));
    // The delete sample's path is single-quoted and follows -- in the rm command.
    EXPECT_EQ(JSONValue(records[5]),
              parse(R"({"sdk":"delete","preferred":false,"compatibility":true,"client":"bash","clientArgs":{"command":"rm -rf -- 'src/old.tsx'"}})"));

    // Without client tools every sample routes to itself.
    auto bare = sdkRoutingRecords({}, std::nullopt);
    // Without client tools there are fifteen samples, the last of them recordScreen with its own
    // arguments.
    ASSERT_EQ(bare.size(), 15u);
    EXPECT_EQ(JSONValue(bare[14]),
              parse(R"({"sdk":"recordScreen","preferred":false,"compatibility":true,"client":"recordScreen","clientArgs":{"mode":"START_RECORDING"}})"));
}

}  // namespace
