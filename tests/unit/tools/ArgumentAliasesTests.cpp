/*
 * Pins the alias lists the OpenAI compatibility layer uses to match an agent's argument keys to a
 * client tool's property names. It checks list sizes and a few fixed positions. It checks the glob
 * pattern list with and without its "query" entry. It checks which declared property a key lands
 * on for a given tool name. It checks how lists are picked by tool kind and by key. A change to
 * any list's length or order shows up here first.
 */
#include <gtest/gtest.h>

#include "tools/ArgumentAliases.h"

namespace relayden {
namespace {

namespace OC = OpenAICompatibility;
using V = std::vector<std::string>;

// Each pair holds a list and its expected length. The index streamed into the failure message
// names which pair failed.
TEST(ArgumentAliases, ListSizes) {
    const std::vector<std::pair<const V*, std::size_t>> sizes = {
        {&OC::pathPropertyAliases(), 14},           {&OC::fileContentAliases(), 14},
        {&OC::oldTextAliases(), 14},                {&OC::newTextAliases(), 12},
        {&OC::shellCommandAliases(), 10},           {&OC::shellWorkdirAliases(), 14},
        {&OC::fileCollectionAliases(), 18},         {&OC::semanticSearchQueryAliases(), 8},
        {&OC::semanticSearchDirectoryAliases(), 20}, {&OC::todoCollectionAliases(), 9},
        {&OC::taskSubagentTypeAliases(), 8},        {&OC::imageDescriptionAliases(), 6},
        {&OC::mcpProviderAliases(), 6},             {&OC::mcpPayloadAliases(), 7},
        {&OC::wrapperObjectPropertyAliases(), 7},   {&OC::globPathAliases(), 29}};
    for (std::size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(sizes[i].first->size(), sizes[i].second) << i;
    // The image output path list is checked apart, with its last entry pinned to "output_file".
    EXPECT_EQ(OC::imageOutputPathAliases().size(), 18u);
    EXPECT_EQ(OC::imageOutputPathAliases().back(), "output_file");
    // Position 4 of the file collection list must stay "path".
    EXPECT_EQ(OC::fileCollectionAliases()[4], "path");
}

// Turning on the query flag adds exactly one entry, so 27 becomes 28. "query" sits at index 24,
// between "globs" and "include", and is absent when the flag is off.
TEST(ArgumentAliases, GlobPatternListWithAndWithoutQuery) {
    V without = OC::globPatternAliases(false);
    V with = OC::globPatternAliases(true);
    ASSERT_EQ(without.size(), 27u);
    ASSERT_EQ(with.size(), 28u);
    EXPECT_EQ(std::find(without.begin(), without.end(), "query"), without.end());
    EXPECT_EQ(with[23], "globs");
    EXPECT_EQ(with[24], "query");
    EXPECT_EQ(with[25], "include");
}

// A case gives the agent's key, the tool name, and the properties the client's tool declares. It
// expects the chosen property, or nullopt when none fits.
TEST(ArgumentAliases, AliasPropertyName) {
    struct Case {
        std::string key, tool;
        V properties;
        std::optional<std::string> expected;
    };
    // "targetDirectory" lands on "pattern" when only that is declared, but on "path" when both
    // are. "Old-String" still finds "old_str", so capitals and hyphens in the key don't stop a
    // match. "---" and "zzz" find nothing, even beside "zzz_other".
    const std::vector<Case> cases = {
        // Shell-specific workdir aliases come before the common directory group.
        {"cwd", "run_terminal_cmd", {"directory", "workdir"}, "workdir"},
        // Without a shell kind, the common directory group decides.
        {"cwd", "my_tool", {"directory", "workdir"}, "directory"},
        {"pattern", "my_tool", {"prompt"}, "prompt"},
        {"targetDirectory", "my_tool", {"pattern"}, "pattern"},
        {"targetDirectory", "my_tool", {"pattern", "path"}, "path"},
        {"---", "my_tool", {"path"}, std::nullopt},
        {"zzz", "my_tool", {"zzz_other"}, std::nullopt},
        {"Old-String", "edit_file", {"old_str", "text"}, "old_str"},
        {"oldString", "mytool", {"text"}, "text"},
        {"content", "mytool", {"newString"}, "newString"},
        {"query", "grep", {"regex", "search"}, "regex"},
        {"include", "ripgrep", {"files"}, "files"},
        {"fixedString", "tool", {"fixed_string"}, "fixed_string"},
        {"plan", "create_plan", {"summary"}, "summary"},
        {"todo", "x", {"task_list"}, "task_list"},
        {"href", "x", {"URL"}, "URL"},
        {"summary", "task", {"description"}, "description"},
        {"filePath", "generate_image", {"output_file"}, "output_file"},
        {"op", "record_screen", {"action"}, "action"},
        {"globs", "glob", {"include_glob"}, "include_glob"},
        {"searchPath", "semantic_search", {"base_path"}, "base_path"},
    };
    // The failure message names both key and tool, since the same key maps differently per tool.
    for (const auto& c : cases)
        EXPECT_EQ(OC::aliasPropertyName(c.key, c.tool, c.properties), c.expected) << c.key << " on " << c.tool;
}

// The specific lookup needs both a known tool kind and a key in that kind's group; otherwise it
// gives an empty list. The common lookup goes by key alone, and an empty key gives an empty list.
TEST(ArgumentAliases, GroupsByToolKind) {
    EXPECT_EQ(OC::toolSpecificArgumentAliases("bash", "cwd"), OC::shellWorkdirAliases());
    EXPECT_EQ(OC::toolSpecificArgumentAliases("readfile", "targeting"), OC::pathPropertyAliases());
    EXPECT_TRUE(OC::toolSpecificArgumentAliases("readfile", "content").empty());
    EXPECT_TRUE(OC::toolSpecificArgumentAliases("unknown", "path").empty());
    EXPECT_EQ(OC::commonArgumentAliases("contents").back(), "newString");
    EXPECT_EQ(OC::commonArgumentAliases("oldtext").back(), "text");
    EXPECT_EQ(OC::commonArgumentAliases("cwd").back(), "pattern");
    EXPECT_TRUE(OC::commonArgumentAliases("").empty());
}

}  // namespace
}  // namespace relayden
