/*
 * Tests the helpers that rewrite an agent's file call into the argument shape a client's file tool
 * expects. The agent's call carries a path plus text, a line range or old and new strings, under a
 * name such as read, write, edit or delete. The target shapes are editor-style commands, an action
 * enum, apply-patch text, arrays of operations or edits, and read ranges. Each helper takes the
 * agent's arguments and, where needed, the client tool, its property names and an optional context
 * whose folder the command style joins to relative paths. A helper that cannot fill the tool's
 * shape returns nothing, and both results are checked.
 */
#include <gtest/gtest.h>

#include "testlib/TestSupport.h"
#include "unit/tools/ArgumentTestSupport.h"
#include "tools/FileEditArguments.h"
#include "tools/ParameterSchemaShape.h"

namespace relayden::testing {
namespace {

namespace OC = OpenAICompatibility;

TEST(FileEditArguments, LineRanges) {
    // Each case pairs the argument text with the expected range as dumped JSON, or nullopt when no
    // range should come out.
    struct Case {
        const char* arguments;
        std::optional<std::string> range;
    };
    std::vector<Case> cases = {
        {R"({"offset": 0})", "[1,-1]"},          {R"({"offset": 10, "limit": 5})", "[10,14]"},
        {R"({"limit": 20})", "[1,20]"},          {R"({"limit": 0})", "[1,-1]"},
        {R"({"offset": 3, "limit": "x"})", "[3,-1]"}, {R"({"start_line": "7", "line_count": 2.9})", "[7,8]"},
        {R"({"path": "a"})", std::nullopt},      {R"({"offset": 9.2e18, "limit": 9.2e18})", "[9.2e+18,9223372036854775808]"},  // the last line saturates
    };
    for (const auto& c : cases) {
        auto range = OC::viewRange(object(c.arguments));
        EXPECT_EQ(range ? std::optional<std::string>(range->dump()) : std::nullopt, c.range) << c.arguments;
    }
}

TEST(FileEditArguments, EditorStyle) {
    std::vector<std::string> none;
    // An edit with an old string but no new one comes out as a create holding only the path.
    EXPECT_EQ(OC::strReplaceEditorArguments(object(R"({"path": "a", "oldString": "x"})"), "edit", none),
              object(R"({"command": "create", "path": "a"})"));
    EXPECT_EQ(OC::strReplaceEditorArguments(object(R"({"path": "a"})"), "read", none),
              object(R"({"command": "view", "path": "a"})"));
    // Offset 3 with limit 2 becomes view_range [3,4], the same arithmetic as viewRange.
    EXPECT_EQ(OC::strReplaceEditorArguments(object(R"({"path": "a", "offset": 3, "limit": 2})"), "read_file", none),
              object(R"({"command": "view", "path": "a", "view_range": [3, 4]})"));
    // The old_text and replace aliases land in old_str and new_str.
    EXPECT_EQ(OC::strReplaceEditorArguments(object(R"({"path": "a", "old_text": "x", "replace": "y"})"), "edit", none),
              object(R"({"command": "str_replace", "path": "a", "old_str": "x", "new_str": "y"})"));
    // The given property list has no command, so the output uses the tool's own names: the path
    // goes to file and the text to content, with no command key.
    EXPECT_EQ(OC::strReplaceEditorArguments(object(R"({"path": "a", "fileText": "t"})"), "write",
                                            {"cmd", "file", "content"}),
              object(R"({"file": "a", "content": "t"})"));
    auto unchanged = object(R"({"q": 1})");
    // Arguments with nothing recognisable come back unchanged.
    EXPECT_EQ(OC::strReplaceEditorArguments(unchanged, "write", {"x"}), unchanged);
}

TEST(FileEditArguments, CommandStyle) {
    // The action enum is uppercase. The helper picks the enum value matching each of read, write,
    // edit and delete.
    auto files = tool("edit_file", R"({"properties": {"action": {"enum": ["READ", "WRITE", "DELETE", "EDIT"]},
        "file_path": {"type": "string"}, "content": {"type": "string"}, "old_string": {}, "new_string": {},
        "offset": {}, "limit": {}}})");
    auto properties = OC::toolPropertyNames(files);
    // The /repo folder turns the relative a.txt into /repo/a.txt in file_path.
    std::optional<ToolCallContext> repo = ToolCallContext{"/repo"};
    auto styled = [&](std::string_view arguments, const char* name) {
        return OC::commandStyleFileArguments(object(arguments), name, files, properties, repo);
    };
    EXPECT_EQ(styled(R"({"path": "a.txt", "fileText": "t"})", "write"),
              object(R"({"action": "WRITE", "file_path": "/repo/a.txt", "content": "t"})"));
    EXPECT_EQ(styled(R"({"path": "a.txt", "offset": 2, "limit": 3})", "read"),
              object(R"({"action": "READ", "file_path": "/repo/a.txt", "offset": 2, "limit": 3})"));
    EXPECT_EQ(styled(R"({"path": "a.txt", "oldString": "x", "newString": "y"})", "edit"),
              object(R"({"action": "EDIT", "file_path": "/repo/a.txt", "old_string": "x", "new_string": "y"})"));
    // A non-string path passes through as it is, without the folder joined.
    EXPECT_EQ(styled(R"({"path": 5})", "delete"), object(R"({"action": "DELETE", "file_path": 5})"));
    // A path of " NULL " or a blank path gives nothing. So does a write without text, or a name
    // such as grep that has no matching action.
    EXPECT_FALSE(styled(R"({"path": " NULL "})", "delete"));
    EXPECT_FALSE(styled(R"({"path": "  "})", "read"));
    EXPECT_FALSE(styled(R"({"path": "a"})", "write"));
    EXPECT_FALSE(styled(R"({"path": "a"})", "grep"));
}

TEST(FileEditArguments, PatchText) {
    // Each line gets the prefix. Empty text still gives one bare prefix. A final line break adds
    // no line, but an empty line before it is kept.
    EXPECT_EQ(OC::patchLines("", "+"), std::vector<std::string>{"+"});
    EXPECT_EQ(OC::patchLines("a\nb\n", "+"), (std::vector<std::string>{"+a", "+b"}));
    EXPECT_EQ(OC::patchLines("a\n\n", "+"), (std::vector<std::string>{"+a", "+"}));
    // CR LF is one line break; a lone CR or a Unicode line separator still ends a line.
    EXPECT_EQ(OC::patchLines("a\r\nb\r\n", "-"), (std::vector<std::string>{"-a", "-b"}));
    EXPECT_EQ(OC::patchLines("a\rb\u2028c\r\n\r\n", " "), (std::vector<std::string>{" a", " b", " c", " "}));
    // Patches are framed by Begin Patch and End Patch markers. An update holds one @@ hunk with
    // old lines as - and new lines as +, and empty old text still gives one bare "-".
    EXPECT_EQ(OC::addFilePatch("notes.txt", "hello\n"), "*** Begin Patch\n*** Add File: notes.txt\n+hello\n*** End Patch");
    EXPECT_EQ(OC::updateFilePatch("a", "", "x\r\ny"), "*** Begin Patch\n*** Update File: a\n@@\n-\n+x\n+y\n*** End Patch");
    EXPECT_EQ(OC::deleteFilePatch("a"), "*** Begin Patch\n*** Delete File: a\n*** End Patch");
}

TEST(FileEditArguments, PatchStyle) {
    auto patch = tool("apply_patch", R"({"properties": {"input": {"type": "string"}}, "required": ["input"]})");
    auto props = OC::toolPropertyNames(patch);
    // The path is trimmed, and a write becomes an Add File patch in the required input property.
    EXPECT_EQ(OC::patchStyleFileArguments(object(R"({"path": " a.txt ", "fileText": "x"})"), "write", patch, props, {}),
              object(R"({"input": "*** Begin Patch\n*** Add File: a.txt\n+x\n*** End Patch"})"));
    // "undefined" is accepted as a path here, unlike " NULL " in the command style. A read, or a
    // blank path, gives nothing.
    EXPECT_EQ(OC::patchStyleFileArguments(object(R"({"path": "undefined"})"), "delete", patch, props, {}),
              object(R"({"input": "*** Begin Patch\n*** Delete File: undefined\n*** End Patch"})"));
    EXPECT_FALSE(OC::patchStyleFileArguments(object(R"({"path": "a"})"), "read", patch, props, {}));
    EXPECT_FALSE(OC::patchStyleFileArguments(object(R"({"path": " "})"), "delete", patch, props, {}));

    auto withPath = tool("patch", R"({"properties": {"diff": {"type": "string"}, "file": {"type": "string"}},
                                      "required": ["file"]})");
    auto pathProps = OC::toolPropertyNames(withPath);
    // With file required, a ready patch alone cannot fill the tool.
    EXPECT_FALSE(OC::patchStyleFileArguments(object(R"({"patch": "--- a"})"), "edit", withPath, pathProps, {}))
        << "a ready patch without a path cannot fill a required path";
    // The path goes into file as given, not joined with /r. The patch built from old_string and
    // new_string goes into diff.
    EXPECT_EQ(OC::patchStyleFileArguments(object(R"({"path": "a", "old_string": "x", "new_string": "y"})"), "edit",
                                          withPath, pathProps, ToolCallContext{"/r"}),
              object(R"({"diff": "*** Begin Patch\n*** Update File: a\n@@\n-x\n+y\n*** End Patch", "file": "a"})"));
    auto optionalPath = tool("patch", R"({"properties": {"diff": {"type": "string"}, "file": {"type": "string"}}})");
    // When file is optional, a ready unified_diff goes straight into diff.
    EXPECT_EQ(OC::patchStyleFileArguments(object(R"({"unified_diff": "--- a"})"), "edit", optionalPath,
                                          OC::toolPropertyNames(optionalPath), {}),
              object(R"({"diff": "--- a"})"));
}

TEST(FileEditArguments, OperationAndEditArrays) {
    // Items carry an op enum. The helper returns the array property's name together with the built
    // value.
    auto ops = tool("files", R"({"properties": {"operations": {"type": "array", "items": {"type": "object",
        "properties": {"op": {"enum": ["create", "view", "replace", "remove"]}, "file": {"type": "string"},
        "text": {"type": "string"}, "find": {}, "replace_with": {}, "view_range": {"type": "array"}}}}}})");
    auto props = OC::toolPropertyNames(ops);
    // Renders a result as name=dump, or nullopt when the helper gives nothing.
    auto value = [&](std::string_view arguments, const char* name) -> std::optional<std::string> {
        auto got = OC::fileOperationArrayArgumentValue(object(arguments), name, ops, props, {});
        if (!got) return std::nullopt;
        return got->name + "=" + got->value.dump();
    };
    // A write becomes create with text, and a read with offset 4 and limit 2 becomes view with
    // [4,5].
    EXPECT_EQ(value(R"({"path": "a", "fileText": "t"})", "write"), R"(operations=[{"file":"a","op":"create","text":"t"}])");
    EXPECT_EQ(value(R"({"path": "a", "offset": 4, "limit": 2})", "read"),
              R"(operations=[{"file":"a","op":"view","view_range":[4,5]}])");
    // An edit becomes replace, with find and replace_with filled from old_str and new_str. A
    // delete becomes remove.
    EXPECT_EQ(value(R"({"path": "a", "old_str": "x", "new_str": "y"})", "edit"),
              R"(operations=[{"file":"a","op":"replace","find":"x","replace_with":"y"}])");
    EXPECT_EQ(value(R"({"path": "a"})", "delete"), R"(operations=[{"file":"a","op":"remove"}])");
    // A "null" path, or a write without text, gives nothing.
    EXPECT_EQ(value(R"({"path": "null"})", "delete"), std::nullopt);
    EXPECT_EQ(value(R"({"path": "a"})", "write"), std::nullopt);

    // Without a command property an item is a read: a delete never becomes one.
    auto reads = tool("read_files", R"({"properties": {"files": {"type": "array", "items": {"type": "object",
        "properties": {"path": {"type": "string"}, "start_line": {}}}}}})");
    auto readProps = OC::toolPropertyNames(reads);
    EXPECT_FALSE(OC::fileOperationArrayArgumentValue(object(R"({"path": "a"})"), "delete", reads, readProps, {}));
    // The offset lands in the item's start_line property. With no limit, no end is added.
    auto read = OC::fileOperationArrayArgumentValue(object(R"({"path": "a", "offset": 3})"), "read", reads, readProps, {});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->value, parse(R"([{"path": "a", "start_line": 3}])"));

    auto edits = tool("multi_edit", R"({"properties": {"path": {"type": "string"}, "edits": {"type": "array",
        "items": {"type": "object", "properties": {"oldText": {}, "newText": {}, "file": {}}}}}})");
    auto editProps = OC::toolPropertyNames(edits);
    // The old and new strings fill oldText and newText, and the path fills the item's file
    // property.
    auto edit = OC::editArrayArgumentValue(object(R"({"path": "a", "oldString": "x", "newString": "y"})"), edits,
                                           editProps, {});
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->name, "edits");
    EXPECT_EQ(edit->value, parse(R"([{"oldText": "x", "newText": "y", "file": "a"}])"));
    // An empty path leaves file out rather than failing. A missing new string makes the helper
    // give nothing.
    edit = OC::editArrayArgumentValue(object(R"({"path": "", "oldString": "x", "newString": "y"})"), edits, editProps, {});
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->value, parse(R"([{"oldText": "x", "newText": "y"}])"));
    EXPECT_FALSE(OC::editArrayArgumentValue(object(R"({"oldString": "x"})"), edits, editProps, {}));
}

TEST(FileEditArguments, ReadRangeOnlyForArrayProperties) {
    auto arrayRange = tool("view", R"({"properties": {"path": {}, "range": {"type": "array", "items": {"type": "integer"}}}})");
    auto textRange = tool("view", R"({"properties": {"path": {}, "range": {"type": "string"}}})");
    // Only an array-typed range property takes a range. Offset 2 alone gives [2,-1], while a
    // string property or a call without offset gives nothing.
    auto range = OC::readRangeArgumentValue(object(R"({"offset": 2})"), arrayRange, {"path", "range"}, {});
    ASSERT_TRUE(range);
    EXPECT_EQ(range->value, parse("[2, -1]"));
    EXPECT_FALSE(OC::readRangeArgumentValue(object(R"({"offset": 2})"), textRange, {"path", "range"}, {}));
    EXPECT_FALSE(OC::readRangeArgumentValue(object(R"({"path": "a"})"), arrayRange, {"path", "range"}, {}));
}

}  // namespace
}  // namespace relayden::testing
