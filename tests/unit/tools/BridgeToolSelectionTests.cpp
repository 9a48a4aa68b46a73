/*
 * Checks which client tools the bridge selects and in what order. preferredBridgeCanonicals turns
 * a prompt into canonical tool names by kind of work. It is compared both with hand-written cases
 * and with a regular-expression reference run over a word-boundary table and captured prompts.
 * Turn markers decide, through shouldAttachBridgeTools and shouldForwardAllBridgeTools, whether
 * tools are attached at all and whether all of them are forwarded. orderedBridgeTools ranks tools
 * with bridgeToolOrder against a preference order, and compatibleBridgeTools filters a list while
 * keeping its order. A JSON fixture runs bridgeToolSpecs end to end on prompts paired with inline
 * or captured tool lists.
 */
#include <gtest/gtest.h>

#include "model/PreparedChatRequest.h"
#include "support/JSONReader.h"
#include "support/Regex.h"
#include "support/Text.h"
#include "tools/BridgeToolSelection.h"
#include "testlib/TestSupport.h"
#include "unit/support/WordPromptCorpus.h"
#include "unit/tools/ToolFixtureDriver.h"

namespace relayden {
namespace {

using namespace OpenAICompatibility;
using Names = std::vector<std::string>;

// The names are kept in list order, so comparisons check ordering as well as membership.
Names namesOf(const std::vector<OpenAIToolSpec>& tools) {
    Names out;
    for (const auto& tool : tools) out.push_back(tool.name);
    return out;
}

// Only the prompt and the tools are set; every other field keeps its default.
PreparedChatRequest preparedWith(std::string prompt, std::vector<OpenAIToolSpec> tools) {
    PreparedChatRequest prepared;
    prepared.prompt = std::move(prompt);
    prepared.tools = std::move(tools);
    return prepared;
}

// The properties text is spliced into an object schema, and the second member is left empty.
OpenAIToolSpec toolWith(std::string name, std::string_view properties) {
    return OpenAIToolSpec{std::move(name), std::nullopt,
                          JSONReader::parse(std::string(R"({"type": "object", "properties": )") +
                                            std::string(properties) + "}")};
}

// Each case carries a name, a prompt, an expected name list, and either inline "tools" or a
// "toolsFrom" capture.
TEST(BridgeToolSelection, FixtureCases) {
    JSONValue fixture = testing::readJSONFixture("tools/bridge/cases.json");
    for (const auto& testCase : *fixture.getArray("cases")) {
        SCOPED_TRACE(*testCase.getString("name"));
        auto tools = testing::fixtureToolList(testCase);
        // A capture that yields no tools would leave bridgeToolSpecs choosing from nothing, which
        // hides a broken fixture.
        if (testCase.getString("toolsFrom")) {
            ASSERT_FALSE(tools.empty());
        }
        Names expected;
        for (const auto& name : *testCase.getArray("expected")) expected.push_back(*name.stringValue());
        EXPECT_EQ(namesOf(bridgeToolSpecs(preparedWith(*testCase.getString("prompt"), tools))), expected);
    }
}

// "Create" matches although capitalized. "tests" does not match the run rule's "test", so "run the
// tests" falls to the defaults while "run the test suite" gives only shell. "make" counts as both
// change and build, so the change list comes first with the build extras after it. "show me a
// joke" has a verb but no place word, so it too falls to the defaults.
TEST(BridgeToolSelection, PreferredCanonicalsByKindOfWork) {
    const Names change = {"write", "edit", "delete", "read", "grep", "glob", "ls", "shell"};
    const Names build = {"read", "grep", "glob", "ls", "write", "edit", "delete", "shell", "todowrite", "task",
                         "createplan"};
    const Names inspection = {"read", "grep", "glob", "ls", "semsearch", "shell"};
    const Names defaults = {"read", "grep", "glob", "ls", "write", "edit", "delete", "shell"};
    struct Case {
        const char* prompt;
        Names expected;
    } cases[] = {
        {"hello", defaults},
        {"Please Create notes.txt", change},
        {"fix the bug in my app", build},
        {"show me what the src folder holds", inspection},
        {"show me a joke", defaults},
        {"run the tests", defaults},
        {"run the test suite", {"shell"}},
        {"Launch the dev server", {"shell"}},
        {"make a react component", {"write", "edit", "delete", "read", "grep", "glob", "ls", "shell", "todowrite",
                                    "task", "createplan"}},
        {"check the repo, then run the build", {"read", "grep", "glob", "ls", "semsearch", "shell"}},
        {"local tool result: {}", build},
        {"THE ABOVE TOOL CALLS HAVE BEEN EXECUTED. CONTINUE YOUR RESPONSE BASED ON THESE RESULTS.", build},
    };
    for (const auto& c : cases) EXPECT_EQ(preferredBridgeCanonicals(c.prompt), c.expected) << c.prompt;
}

// The kinds of work as they were first found: ICU's matcher over the lower-cased prompt.
Names preferredBridgeCanonicalsByICU(std::string_view prompt) {
    // A search that exceeds the 1,000,000 limit fails the test and counts as no match.
    auto matches = [](std::string_view pattern, std::string_view subject) {
        auto found = text::Regex::get(pattern)->searchWithinTimeLimit(subject, 1'000'000);
        EXPECT_TRUE(found.has_value()) << "ICU ran out of time";
        return found.value_or(false);
    };
    // Every pattern is written in lower case, so the prompt is lower-cased before matching.
    std::string p = text::lower(prompt);
    // A run verb followed within 120 characters by a target word, possibly across lines through
    // [\s\S].
    bool run = matches(R"(\b(run|execute|start|launch)\b[\s\S]{0,120}\b(command|shell|terminal|server|test|build)\b)", p);
    bool change = matches(R"(\b(create|write|save|overwrite|edit|modify|update|delete|remove|make)\b)", p);
    // A build needs both a build verb and a thing being built.
    bool build = matches(R"(\b(build|create|make|scaffold|generate|implement|setup|set up|fix)\b)", p) &&
                 matches(R"(\b(app|application|site|website|project|component|page|vite|react|next|vue|svelte|todo|dashboard|cli|bug|feature)\b)",
                         p);
    // A looking verb only counts together with a place word. Place words are found as plain
    // substrings, so any "/" in the prompt will do.
    bool inspect = false;
    if (matches(R"(\b(read|show|list|inspect|open|find|search|grep|look at|check|review|scan|where)\b)", p))
        for (const char* word : {"file", "folder", "directory", "repo", "repository", "project", "codebase",
                                 "workspace", "~/", "/"})
            inspect = inspect || text::contains(p, word);
    // A union that keeps each name where it first appeared, so the order of the calls below sets
    // the order of the answer.
    auto add = [](Names& result, const Names& list) {
        for (const auto& name : list)
            if (std::find(result.begin(), result.end(), name) == result.end()) result.push_back(name);
    };
    const Names build_ = {"read", "grep", "glob", "ls", "write", "edit", "delete", "shell", "todowrite", "task",
                          "createplan"};
    Names result;
    if (change) add(result, {"write", "edit", "delete", "read", "grep", "glob", "ls", "shell"});
    if (build) add(result, build_);
    if (inspect) add(result, {"read", "grep", "glob", "ls", "semsearch", "shell"});
    if (run) add(result, {"shell"});
    // The markers are compared after lower-casing, so they match in any case.
    if (text::contains(p, "local tool result:") ||
        text::contains(p, "the above tool calls have been executed. continue your response based on these results."))
        add(result, build_);
    // When no rule fired, the default list is used.
    if (result.empty()) add(result, {"read", "grep", "glob", "ls", "write", "edit", "delete", "shell"});
    return result;
}

// The production matcher must give the regular expressions' answer on every entry in both corpora.
TEST(BridgeToolSelection, PreferredCanonicalsAreTheRegularExpressionsAnswers) {
    for (const auto* texts : {&testing::wordBoundaryTable(), &testing::capturedPromptsAndPieces()})
        for (const auto& prompt : *texts)
            EXPECT_EQ(preferredBridgeCanonicals(prompt), preferredBridgeCanonicalsByICU(prompt)) << prompt.substr(0, 200);
    // The corpus has to be large for the agreement to mean anything.
    EXPECT_GT(testing::capturedPromptsAndPieces().size(), 100u);
}

TEST(BridgeToolSelection, TurnKinds) {
    std::vector<OpenAIToolSpec> tools = {toolWith("bash", R"({"command": {"type": "string"}})")};
    // The marker is recognized only in upper case, and it may sit anywhere in the prompt.
    EXPECT_FALSE(shouldAttachBridgeTools(preparedWith("local tool result: lower case is no marker", tools)));
    EXPECT_TRUE(shouldAttachBridgeTools(preparedWith("x LOCAL TOOL RESULT: y", tools)));
    // That sentence alone forwards every tool. Adding a "LOCAL TOOL REQUIRED" line stops it.
    EXPECT_TRUE(shouldForwardAllBridgeTools(preparedWith("You must call at least one tool.", tools)));
    EXPECT_FALSE(shouldForwardAllBridgeTools(preparedWith(
        "LOCAL TOOL REQUIRED FOR THE LATEST USER REQUEST: x\nYou must call at least one tool.", tools)));
    EXPECT_EQ(preferredBridgeToolNames(preparedWith("call toolName \"bash\" now", tools)), Names{"bash"});
    // The name must stand in double quotes right after the word and one space.
    EXPECT_EQ(preferredBridgeToolNames(preparedWith("toolName bash, toolName: \"bash\"", tools)),
              preferredBridgeCanonicals("toolName bash, toolName: \"bash\""));
}

// Ties keep their input order, so the sort is stable.
TEST(BridgeToolSelection, OrderIsStableForEqualRanks) {
    std::vector<OpenAIToolSpec> tools = {
        toolWith("zeta", R"({"url": {"type": "string"}})"),
        toolWith("open_file", R"({"path": {"type": "string"}})"),
        toolWith("alpha", R"({"question": {"type": "string"}})"),
        toolWith("view", R"({"file_path": {"type": "string"}})"),
        toolWith("sh", R"({"command": {"type": "string"}})"),
        toolWith("read_file", R"({"path": {"type": "string"}})"),
    };
    // read (0) by name or schema: open_file, view, read_file in their order; shell (2) next; the rest
    // (1000) last in their order.
    EXPECT_EQ(namesOf(orderedBridgeTools(tools, {"read", "read_file", "shell"})),
              (Names{"open_file", "view", "read_file", "sh", "zeta", "alpha"}));
    BridgePreferenceOrder order{{"read", 0}, {"shell", 2}};
    // A tool that matches no preferred canonical gets rank 1000.
    EXPECT_EQ(bridgeToolOrder(tools[0], order), 1000);
    // "view" is ranked as read through its file_path schema. "sh" takes shell's rank 2 through its
    // command property.
    EXPECT_EQ(bridgeToolOrder(tools[3], order), 0);
    EXPECT_EQ(bridgeToolOrder(tools[4], order), 2);
    // Fewer than two tools come back unchanged.
    std::vector<OpenAIToolSpec> one = {tools[0]};
    EXPECT_EQ(namesOf(orderedBridgeTools(one, {"read"})), Names{"zeta"});
}

TEST(BridgeToolSelection, CompatibleToolsKeepTheirOrder) {
    std::vector<OpenAIToolSpec> tools = {
        toolWith("ask", R"({"question": {"type": "string"}})"),
        toolWith("planner", R"({"plan": {"type": "string"}})"),
        toolWith("lint", R"({"paths": {"type": "array"}})"),
        toolWith("fetch", R"({"url": {"type": "string"}})"),
        toolWith("screen_record", R"({"mode": {"type": "string"}})"),
    };
    // "ask" and "fetch" are dropped; the kept tools stay in their input order.
    EXPECT_EQ(namesOf(compatibleBridgeTools(tools)), (Names{"planner", "lint", "screen_record"}));
}

}  // namespace
}  // namespace relayden
