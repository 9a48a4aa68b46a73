/*
 * Tables of cases decide whether a shell command, an argument object or a whole tool call changes
 * files in the workspace. isWorkspaceMutationToolCall is checked against captured client tool
 * lists. Shell calls are judged by their command, and other names by the client tool they resolve
 * to.
 */
#include <gtest/gtest.h>

#include "support/JSONReader.h"
#include "testlib/TestSupport.h"
#include "tools/WorkspaceMutation.h"
#include "unit/tools/ToolFixtureDriver.h"

namespace relayden {
namespace {

using namespace OpenAICompatibility;
using testing::toolsOfCapture;
using testing::object;

TEST(WorkspaceMutation, ShellCommands) {
    struct Case {
        const char* command;
        // Output redirection counts even into /dev/null, sed and perl count only with their
        // in-place flag, package installs count while npm run build does not, and rmdir does not
        // count; matching ignores case.
        bool mutates;
    } cases[] = {
        {"echo hi > notes.txt", true},
        {"rm -rf build", true},
        {"sed -i 's/a/b/' notes.txt", true},
        {"sed -i.bak 's/a/b/' notes.txt", true},
        {"sed -n '1,5p' notes.txt", false},
        {"perl -pi -e 's/a/b/' notes.txt", true},
        {"npm install", true},
        {"cd app && pnpm add react", true},
        {"Touch README.md", true},
        {"cp a b", true},
        {"cat notes.txt", false},
        {"rmdir build", false},
        {"ls 2>/dev/null", true},
        {"cat <<EOF\nhello\nEOF", true},
        {"git status", false},
        {"echo hi", false},
        {"grep -rn foo .", false},
        {"", false},
        // The shell fallback's edit script writes through pathlib; a script that only reads does not.
        {"python3 - <<'PY'\nfrom pathlib import Path\npath = Path(\"a\")\npath.write_bytes(b\"x\")\nPY", true},
        {"python3 - <<'PY'\nprint(open('a').read())\nPY", false},
        // Each pattern once more, in capitals: a pattern runs only on a text holding its words.
        {"yarn  Create vite", true},
        {"BUN init", true},
        {"PRINTF 'x' >> log", true},
        {"echo x | TEE -a out", true},
        {"Perl -PI -e 's/a/b/' notes.txt", true},
        {"SED -I 's/a/b/' notes.txt", true},
        {"PYTHON - <<'PY'\nPath('a').WRITE_TEXT('x')\nPY", true},
        {"npm run build", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isFileMutatingShellCommand(c.command), c.mutates) << c.command;
}

TEST(WorkspaceMutation, ArgumentsThatLookLikeAChange) {
    struct Case {
        const char* arguments;
        // A path with content, or a path with an old and new string pair, counts unless an
        // operation, action or command says view. A path that is empty, or is null or undefined in
        // any case and with padding, does not count, while a numeric path does. Content must be a
        // string, an old string alone is not enough, patches must be strings, and entries under
        // operations may be objects or JSON strings.
        bool mutates;
    } cases[] = {
        {R"({"path": "a.txt", "content": "hi"})", true},
        {R"({"path": "a.txt", "content": "hi", "operation": "view"})", false},
        {R"({"path": "a.txt", "action": "remove"})", true},
        {R"({"path": "a.txt", "action": "Delete"})", true},
        {R"({"path": "a.txt", "action": "view"})", false},
        {R"({"patch": "*** Begin Patch"})", true},
        {R"({"input": {"unified_diff": "--- a\n+++ b"}})", true},
        {R"({"patch": 5})", false},
        {R"({"path": "null", "content": "x"})", false},
        {R"({"path": "  Undefined ", "content": "x"})", false},
        {R"({"path": "", "content": "x"})", false},
        {R"({"path": 5, "content": "x"})", true},
        {R"({"content": "x"})", false},
        {R"({"path": "a", "content": 5})", false},
        {R"({"path": "a.txt", "old_string": "a", "new_string": "b"})", true},
        {R"({"path": "a.txt", "old_string": "a"})", false},
        {R"({"path": "a", "command": "str_replace", "old_str": "a", "new_str": "b"})", true},
        {R"({"path": "a", "command": "create", "file_text": "x"})", true},
        {R"({"path": "a", "command": "view", "old_str": "a", "new_str": "b"})", false},
        {R"({"operations": [{"path": "a", "content": "b"}]})", true},
        {R"({"operations": ["{\"path\": \"a\", \"action\": \"delete\"}"]})", true},
        {R"({})", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(looksLikeWorkspaceMutationArguments(object(c.arguments)), c.mutates) << c.arguments;
}

TEST(WorkspaceMutation, ToolCalls) {
    auto cline = toolsOfCapture("cline.jsonl");
    auto codex = toolsOfCapture("codex.jsonl");
    auto opencode = toolsOfCapture("opencode.jsonl");
    // A shell tool whose command is an array of strings, so the argument-vector cases below have a
    // schema to resolve against.
    std::vector<OpenAIToolSpec> sdkShell = {OpenAIToolSpec{
        "shell", std::nullopt,
        JSONReader::parse(R"({"type": "object", "properties": {"command": {"type": "array", "items": {"type": "string"}}}})")}};
    struct Case {
        const char* name;
        const char* arguments;
        const std::vector<OpenAIToolSpec>* tools;
        bool mutates;
    } cases[] = {
        // Canonical file tools count whatever their arguments.
        {"str_replace_editor", "{}", &opencode, true},
        {"delete_file", "{}", &opencode, true},
        {"Write", "{}", &opencode, true},
        // Shell calls by their command, also one nested in a wrapper.
        {"bash", R"({"command": "ls -la"})", &opencode, false},
        {"bash", R"({"command": "echo x > y.txt"})", &opencode, true},
        {"run_terminal_cmd", R"({"input": {"command": "rm x"}})", &opencode, true},
        {"bash", R"({"description": "no command"})", &opencode, false},
        // Other names go through the client tool they resolve to.
        {"read", R"({"filePath": "a.txt"})", &opencode, false},
        {"exec_command", R"({"cmd": "touch a.txt"})", &codex, true},
        {"exec_command", R"({"cmd": "ls"})", &codex, false},
        {"editor", R"({"path": "a.txt", "old_text": "x", "new_text": "y"})", &cline, true},
        {"editor", R"({"path": "a.txt", "new_text": "y"})", &cline, false},
        // Cline's command tool takes a list of command lines; an argument vector is read as its line.
        {"run_commands", R"({"commands": ["rm -rf x"]})", &cline, true},
        {"run_commands", R"({"commands": ["git status", "rm -rf x"]})", &cline, true},
        {"run_commands", R"({"commands": ["ls -la"]})", &cline, false},
        {"shell", R"({"command": ["sh", "-c", "echo x > y.txt"]})", &sdkShell, true},
        {"shell", R"({"command": ["touch", "y.txt"]})", &sdkShell, true},
        {"shell", R"({"command": ["sh", "-c", "ls"]})", &sdkShell, false},
        {"browser", R"({"url": "https://example.com"})", &opencode, false},
        {"mystery", R"({"path": "a", "content": "b"})", nullptr, false},
    };
    // Cases with a null tool list get this empty one, so mystery resolves to no tool, and its path
    // and content alone do not make it count.
    std::vector<OpenAIToolSpec> none;
    for (const auto& c : cases)
        EXPECT_EQ(isWorkspaceMutationToolCall(c.name, object(c.arguments), c.tools ? *c.tools : none), c.mutates)
            << c.name << " " << c.arguments;
}

}  // namespace
}  // namespace relayden
