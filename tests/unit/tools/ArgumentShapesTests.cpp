#include <gtest/gtest.h>

#include "testlib/TestSupport.h"
#include "unit/tools/ArgumentTestSupport.h"
#include "tools/ArgumentShapes.h"

namespace relayden::testing {
namespace {

namespace OC = OpenAICompatibility;

// Dotted paths, "~", "$HOME", anything with a slash, and "Makefile" count as roots. A bare name
// with an extension, a wildcard, blank text and "src*" do not.
TEST(GlobArguments, ShapeTests) {
    for (const char* root : {"src", "./src", "~/code", "$HOME", "..", "../", ".", "a/b.ts", "Makefile"})
        EXPECT_TRUE(OC::looksLikeGlobSearchRoot(root)) << root;
    for (const char* notRoot : {"main.ts", "*.md", "", "  ", "src*"})
        EXPECT_FALSE(OC::looksLikeGlobSearchRoot(notRoot)) << notRoot;
    EXPECT_TRUE(OC::looksLikeGlobPattern(" {a,b} "));
    EXPECT_FALSE(OC::looksLikeGlobPattern("src/a.ts"));
    EXPECT_TRUE(OC::looksLikePath("a/b"));
    EXPECT_FALSE(OC::looksLikePath("ab"));

    using Split = OC::GlobTargetSplit;
    EXPECT_EQ(OC::splitGlobTargetPath("src/**/*.ts"), (Split{"src", "**/*.ts"}));
    EXPECT_EQ(OC::splitGlobTargetPath("/*.md"), (Split{"/", "*.md"}));
    EXPECT_EQ(OC::splitGlobTargetPath("*.md"), (Split{std::nullopt, "*.md"}));
    EXPECT_EQ(OC::splitGlobTargetPath(" src "), (Split{"src", std::nullopt}));
    EXPECT_EQ(OC::splitGlobTargetPath("a/b/*/"), (Split{"a/b", "*"}));

    // "**" joins the other pattern with a slash, and stray slashes are trimmed. "*" gives way to
    // the other pattern, and of two different patterns the second wins. Empty plus nothing gives
    // nothing.
    EXPECT_EQ(OC::combineGlobPatterns("**", "*.ts"), "**/*.ts");
    EXPECT_EQ(OC::combineGlobPatterns("/**/", "*"), "**/*");
    EXPECT_EQ(OC::combineGlobPatterns("*", "*.ts"), "*.ts");
    EXPECT_EQ(OC::combineGlobPatterns("*.ts", "*"), "*.ts");
    EXPECT_EQ(OC::combineGlobPatterns("*.js", "*.ts"), "*.ts");
    EXPECT_EQ(OC::combineGlobPatterns("", std::nullopt), std::nullopt);
    EXPECT_EQ(OC::combineGlobPatterns(std::nullopt, "/x/"), "x");
}

// consumedKeys names "pattern" here even though only targetDirectory came in.
TEST(GlobArguments, RootAndPatternAreSeparated) {
    std::optional<ToolCallContext> repo = ToolCallContext{"/repo"};
    auto g = OC::normalizedGlobArguments(object(R"({"targetDirectory": "src/components/**/*.tsx"})"), repo);
    EXPECT_EQ(g.targetDirectory, JSONValue("/repo/src/components"));
    EXPECT_EQ(g.pattern, JSONValue("**/*.tsx"));
    EXPECT_EQ(g.consumedKeys, (std::set<std::string>{"targetDirectory", "pattern"}));

    // A root of "**" is folded into the pattern, leaving no directory.
    g = OC::normalizedGlobArguments(object(R"({"targetDirectory": "**", "globPattern": "*.ts"})"), std::nullopt);
    EXPECT_FALSE(g.targetDirectory);
    EXPECT_EQ(g.pattern, JSONValue("**/*.ts"));
    g = OC::normalizedGlobArguments(object(R"({"targetDirectory": "**", "globPattern": "*"})"), std::nullopt);
    EXPECT_EQ(g.pattern, JSONValue("**/*"));

    g = OC::normalizedGlobArguments(object(R"({"targetDirectory": "*.ts", "pattern": "src"})"), repo);
    EXPECT_EQ(g.targetDirectory, JSONValue("/repo/src"));
    EXPECT_EQ(g.pattern, JSONValue("/repo/*.ts"));

    g = OC::normalizedGlobArguments(object(R"({"dir": "src", "glob_pattern": "*.ts"})"), repo);
    EXPECT_EQ(g.targetDirectory, JSONValue("/repo/src"));
    EXPECT_EQ(g.pattern, JSONValue("*.ts"));
    EXPECT_EQ(g.consumedKeys, (std::set<std::string>{"dir", "glob_pattern"}));

    // Arrays under "paths" and "patterns" pass through as arrays, without the context prefix.
    g = OC::normalizedGlobArguments(object(R"({"paths": ["a", "b"], "patterns": ["*.ts"]})"), repo);
    EXPECT_EQ(g.targetDirectory, parse(R"(["a", "b"])"));
    EXPECT_EQ(g.pattern, parse(R"(["*.ts"])"));
}

TEST(GlobArguments, ListingAsGlob) {
    auto glob = tool("glob", R"({"properties": {"pattern": {"type": "string"}, "path": {"type": "string"}}})");
    EXPECT_EQ(OC::listAsGlobArguments(object(R"({"path": "src"})"), glob, std::nullopt),
              object(R"({"pattern": "*", "path": "src"})"));
    EXPECT_EQ(OC::listAsGlobArguments(object(R"({})"), glob, std::nullopt), object(R"({"pattern": "**/*"})"));
    EXPECT_EQ(OC::listAsGlobArguments(object(R"({"path": " null "})"), glob, std::nullopt),
              object(R"({"pattern": "*"})"));

    auto required = tool("glob", R"({"properties": {"pattern": {"type": "string"},
        "path": {"type": "string", "description": "Absolute path of the folder"}}, "required": ["path"]})");
    EXPECT_EQ(OC::listAsGlobArguments(object(R"({})"), required, ToolCallContext{"/repo"}),
              object(R"({"pattern": "**/*", "path": "/repo"})"));
    EXPECT_EQ(OC::listAsGlobArguments(object(R"({"x": 1})"), tool("g", R"({})"), std::nullopt), object(R"({"x": 1})"));
    EXPECT_EQ(OC::listAsGlobArguments(object(R"({"x": 1})"), tool("g", R"({"properties": {"q": {}}})"), std::nullopt),
              object(R"({"x": 1})"));
}

TEST(TodoArguments, StatusesAndPriorities) {
    EXPECT_EQ(OC::normalizeTodoWriteArguments(object(R"({"todos": [
                  {"content": "a", "status": " In Progress "},
                  {"content": "b", "status": "TODO_STATUS_DONE", "priority": null},
                  {"content": "c", "status": "blocked", "priority": " "},
                  {"content": "d", "status": "todo-status-pending", "priority": 2},
                  {}, "raw"], "other": 1})")),
              object(R"({"todos": [
                  {"content": "a", "status": "in_progress", "priority": "medium"},
                  {"content": "b", "status": "completed", "priority": "medium"},
                  {"content": "c", "status": "blocked", "priority": "medium"},
                  {"content": "d", "status": "pending", "priority": 2},
                  {"priority": "medium"}, "raw"], "other": 1})"));
    auto text = object(R"({"todos": "[{\"status\": \"done\"}]"})");
    EXPECT_EQ(OC::normalizeTodoWriteArguments(text), text);
    // An unrecognised status comes back exactly as given, spaces included.
    EXPECT_EQ(OC::normalizedTodoStatus(" Blocked "), " Blocked ");
}

// With an enum, the mode takes the enum's spelling, so "START_RECORDING" gives "start". Without
// one, it maps to the SAVE, DISCARD and START recording constants. An unknown word comes back
// trimmed. Empty or non-string input gives "START_RECORDING".
TEST(ScreenRecording, ModeSpelledAsTheClientSpellsIt) {
    auto withEnum = tool("record_screen", R"({"properties": {"mode": {"enum": ["start", "stop"]}}})");
    auto plain = tool("record_screen", R"({"properties": {"mode": {"type": "string"}}})");
    EXPECT_EQ(OC::normalizedScreenRecordMode(JSONValue("stop"), "mode", withEnum), "stop");
    EXPECT_EQ(OC::normalizedScreenRecordMode(JSONValue("START_RECORDING"), "mode", withEnum), "start");
    EXPECT_EQ(OC::normalizedScreenRecordMode(JSONValue("stop"), "mode", plain), "SAVE_RECORDING");
    EXPECT_EQ(OC::normalizedScreenRecordMode(JSONValue(" cancel "), "mode", plain), "DISCARD_RECORDING");
    EXPECT_EQ(OC::normalizedScreenRecordMode(JSONValue(" pause "), "mode", plain), "pause");
    EXPECT_EQ(OC::normalizedScreenRecordMode(JSONValue(""), "mode", plain), "START_RECORDING");
    EXPECT_EQ(OC::normalizedScreenRecordMode(JSONValue(3), "mode", plain), "START_RECORDING");
}

}  // namespace
}  // namespace relayden::testing
