/*
 * Tests how an agent's generic MCP call, which names a provider and a tool inside its arguments,
 * is matched to a client tool. Candidate names are built from the provider and tool name, and
 * provider names are cut into variants. Client tool names are scored against the candidates. The
 * call's arguments are split into routing keys and a payload, which is then fitted to the chosen
 * tool's schema.
 */
#include <gtest/gtest.h>

#include "support/JSONReader.h"
#include "testlib/TestSupport.h"
#include "tools/MCPRouting.h"

namespace relayden {
namespace {

using testing::object;

namespace OC = OpenAICompatibility;
using V = std::vector<std::string>;

TEST(MCPRouting, CandidatesForProviderAndTool) {
    // There are five candidates: the bare tool name, the provider joined to it with a double and
    // with a single underscore, and both of those behind an mcp prefix. providerIdentifier,
    // provider and server all act as the provider key.
    EXPECT_EQ(OC::specificMCPToolNameCandidates(object(R"({"providerIdentifier":"github","toolName":"create_issue"})")),
              (V{"create_issue", "github__create_issue", "github_create_issue", "mcp__github__create_issue",
                 "mcp_github_create_issue"}));
    // The tool name is kept as found, untrimmed.
    EXPECT_EQ(OC::specificMCPToolNameCandidates(object(R"({"tool":" t "})")), V{" t "});
    // A missing, non-string or wholly blank tool name gives no candidates. A blank tool name
    // beside a real provider still gives all five.
    EXPECT_TRUE(OC::specificMCPToolNameCandidates(object(R"({"server":"github"})")).empty());
    EXPECT_TRUE(OC::specificMCPToolNameCandidates(object(R"({"server":"github","toolName":7})")).empty());
    EXPECT_TRUE(OC::specificMCPToolNameCandidates(object(R"({"server":" ","toolName":"  "})")).empty());
    EXPECT_EQ(OC::specificMCPToolNameCandidates(object(R"({"server":"gh","toolName":" "})")).size(), 5u);
}

TEST(MCPRouting, ProviderVariants) {
    // The trimmed full name comes first. It is followed by the parts after separators such as ":",
    // "/" and ".", so "a/b.c" gives "b.c" then "c".
    EXPECT_EQ(OC::mcpProviderNameVariants(std::string("server:files")), (V{"server:files", "files"}));
    EXPECT_EQ(OC::mcpProviderNameVariants(std::string("a/b.c")), (V{"a/b.c", "b.c", "c"}));
    // Stripping an mcp prefix in either case gives "S" from "mcp__S" and the leftover "_S". For
    // "MCP-x\\y", the part after the backslash comes before the stripped name.
    EXPECT_EQ(OC::mcpProviderNameVariants(std::string(" mcp__S ")), (V{"mcp__S", "S", "_S"}));
    EXPECT_EQ(OC::mcpProviderNameVariants(std::string("MCP-x\\y")), (V{"MCP-x\\y", "y", "x\\y"}));
    // A blank or absent provider gives no variants.
    EXPECT_TRUE(OC::mcpProviderNameVariants(std::string("  ")).empty());
    EXPECT_TRUE(OC::mcpProviderNameVariants(std::nullopt).empty());
}

TEST(MCPRouting, NameScores) {
    V candidates = OC::specificMCPToolNameCandidates(object(R"({"provider":"github","toolName":"create_issue"})"));
    // More specific candidates score higher: the fully prefixed name gives 1020, the
    // provider-joined name 1017 and the bare tool name 1011.
    EXPECT_EQ(OC::mcpToolNameMatchScore("mcp__github__create_issue", candidates), 1020);
    EXPECT_EQ(OC::mcpToolNameMatchScore("github__create_issue", candidates), 1017);
    EXPECT_EQ(OC::mcpToolNameMatchScore("create_issue", candidates), 1011);
    // A client name that only ends in the tool name scores far lower, at 111. A name that merely
    // contains it, or a candidate of separators alone, gives no score.
    EXPECT_EQ(OC::mcpToolNameMatchScore("acme_create_issue", candidates), 111);
    EXPECT_FALSE(OC::mcpToolNameMatchScore("create_issues", candidates));
    EXPECT_FALSE(OC::mcpToolNameMatchScore("x", V{"--"}));
}

TEST(MCPRouting, PayloadAndRoutingKeys) {
    auto nested = object(R"({"server":"s","tool_name":"t","args":{"a":1},"extra":2})");
    // A nested args object is the payload. The provider and tool keys are routing keys, and
    // everything else is a direct payload key.
    EXPECT_EQ(OC::mcpPayloadArguments(nested), object(R"({"a":1})"));
    EXPECT_EQ(OC::mcpRoutingArgumentKeys(nested), (V{"server", "tool_name"}));
    EXPECT_EQ(OC::mcpDirectPayloadArgumentKeys(nested), V{"extra"});

    auto emptyArgs = object(R"({"server":"s","toolName":"t","args":{},"q":1})");
    // An empty args object falls back to the direct keys as the payload.
    EXPECT_EQ(OC::mcpPayloadArguments(emptyArgs), object(R"({"q":1})"));

    auto textArgs = object(R"({"server":"s","toolName":"t","arguments":"{\"a\":2}"})");
    // Object text under arguments is parsed into the payload.
    EXPECT_EQ(OC::mcpPayloadArguments(textArgs), object(R"({"a":2})"));

    // A payload key holding neither an object nor object text stays an ordinary argument.
    auto scalarArgs = object(R"({"server":"s","toolName":"t","data":"plain"})");
    EXPECT_EQ(OC::mcpPayloadArguments(scalarArgs), object(R"({"data":"plain"})"));
    EXPECT_EQ(OC::mcpDirectPayloadArgumentKeys(scalarArgs), V{"data"});

    // Routing keys count whatever their values.
    EXPECT_EQ(OC::mcpRoutingArgumentKeys(object(R"({"Provider":1,"name":null})")), (V{"Provider", "name"}));
}

TEST(MCPRouting, ExplicitTargetAndNestedName) {
    // A name with the mcp__ prefix targets the client tool of that exact name, after trimming.
    EXPECT_EQ(OC::explicitMCPTarget(" mcp__fs__read "), (OC::MCPTarget{"client", "mcp__fs__read"}));
    EXPECT_FALSE(OC::explicitMCPTarget("read_file"));
    // A bare prefix is not an explicit target.
    EXPECT_FALSE(OC::explicitMCPTarget("mcp__"));  // normalises to the known name "mcp"
    // A string tool name maps to the agent's tool, so Read_File becomes read. A non-string keeps
    // the fallback name.
    EXPECT_EQ(OC::mcpNestedSDKToolName(object(R"({"toolName":"Read_File"})"), "mcp"), "read");
    EXPECT_EQ(OC::mcpNestedSDKToolName(object(R"({"toolName":3})"), "mcp"), "mcp");
}

TEST(MCPRouting, PayloadFittedToTheTool) {
    OpenAIToolSpec strict{"t", {}, JSONReader::parse(R"({"properties":{"file_path":{},"query":{}}})")};
    // With a closed schema, filePath maps to file_path and pattern to query, and the unknown zzz
    // is dropped.
    EXPECT_EQ(OC::normalizedSpecificMCPPayloadArguments(object(R"({"filePath":"a","pattern":"p","zzz":1})"), strict,
                                                        std::nullopt),
              object(R"({"file_path":"a","query":"p"})"));
    OpenAIToolSpec open{"t", {}, JSONReader::parse(R"({"properties":{"q":{}},"additionalProperties":true})")};
    // A schema allowing additional properties, or no schema at all, keeps unknown keys.
    EXPECT_EQ(OC::normalizedSpecificMCPPayloadArguments(object(R"({"zzz":1})"), open, std::nullopt),
              object(R"({"zzz":1})"));
    OpenAIToolSpec none{"t", {}, {}};
    EXPECT_EQ(OC::normalizedSpecificMCPPayloadArguments(object(R"({"zzz":1})"), none, std::nullopt),
              object(R"({"zzz":1})"));
}

}  // namespace
}  // namespace relayden
