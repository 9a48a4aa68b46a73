/*
 * Checks, without running anything, the text that the OpenAICompatibility shell fallback produces.
 * It covers the command line built for each agent file tool, the JSON and shell quoting those
 * lines rely on, the here-document delimiter, the short description shown for a command, and which
 * commands are sent to the background. Later tests check how a built command is packed into a
 * client's own shell tool arguments: which property receives it, in what JSON shape, and which
 * required values are filled. A last test turns a client command value back into one line. Most
 * tests are tables of input and expected output run through a single loop that prints the input on
 * failure.
 */
#include <gtest/gtest.h>

#include "testlib/TestSupport.h"
#include "unit/tools/ArgumentTestSupport.h"
#include "tools/MappingEnvironment.h"
#include "tools/ShellFallback.h"

using namespace relayden;
namespace OC = relayden::OpenAICompatibility;

namespace {

using relayden::testing::object;
using relayden::testing::tool;

// Each case pairs a tool name and its JSON arguments with the exact command expected.
TEST(ShellFallback, CommandLinesQuoteEveryAgentTextAndEndOptions) {
    struct Case {
        const char* name;
        const char* arguments;
        // nullopt means no command may be built: a required value is missing, has the wrong type,
        // or the tool is not one the fallback turns into a command.
        std::optional<std::string> command;
    };
    std::vector<Case> cases = {
        {"write", R"({"path": "src/a.txt", "fileText": "hello\n"})",
         "mkdir -p -- \"$(dirname -- 'src/a.txt')\" && cat > 'src/a.txt' <<'RELAYDEN_EOF'\nhello\nRELAYDEN_EOF"},
        {"write", R"({"path": "a.txt", "fileText": "no final line feed"})",
         "mkdir -p -- \"$(dirname -- 'a.txt')\" && cat > 'a.txt' <<'RELAYDEN_EOF'\nno final line feed\nRELAYDEN_EOF"},
        {"write", R"({"path": "a.txt"})", std::nullopt},
        {"write", R"({"path": 7, "fileText": "x"})", std::nullopt},
        {"read", R"({"path": "a b.txt", "offset": 5, "limit": 10})", "sed -n '5,14p' -- 'a b.txt'"},
        {"read", R"({"path": "a.txt", "offset": 0, "limit": 3})", "sed -n '1,3p' -- 'a.txt'"},
        {"read", R"({"path": "a.txt", "limit": 10})", "cat -- 'a.txt'"},
        {"read", R"({"path": "a.txt", "offset": 4, "limit": 0})", "cat -- 'a.txt'"},
        {"read", R"({"path": "a.txt", "offset": 9223372036854775000, "limit": 5000})",
         "sed -n '9223372036854774784,9223372036854775807p' -- 'a.txt'"},
        {"read_file", R"({"file_path": "it's.txt"})", "cat -- 'it'\\''s.txt'"},
        {"delete", R"({"path": "-rf"})", "rm -rf -- '-rf'"},
        {"grep", R"({"pattern": "-e foo", "path": "src", "glob": "*.ts"})",
         "rg --line-number --color never --hidden --glob='*.ts' --regexp='-e foo' -- 'src'"},
        {"grep", R"({"pattern": "TODO", "glob": "   "})",
         "rg --line-number --color never --hidden --regexp='TODO' -- '.'"},
        {"grep", R"({"query": "x", "directory": "lib"})", "rg --line-number --color never --hidden --regexp='x' -- 'lib'"},
        {"grep", R"({"path": "src"})", std::nullopt},
        {"ls", R"({})", "ls -la -- '.'"},
        {"ls", R"({"dir": "-d"})", "ls -la -- '-d'"},
        {"semSearch", R"({"query": "auth flow", "targetDirectories": ["src", "lib"]})",
         "rg --line-number --color never --hidden --regexp='auth flow' -- 'src' 'lib'"},
        {"semSearch", R"({"query": "auth"})", "rg --line-number --color never --hidden --regexp='auth' -- '.'"},
        // An empty list reads as no list: search the working folder, never standard input.
        {"semSearch", R"({"query": "auth", "targetDirectories": []})",
         "rg --line-number --color never --hidden --regexp='auth' -- '.'"},
        {"glob", R"({"targetDirectory": "src", "globPattern": "**/*.ts"})",
         "python3 - <<'PY'\nfrom pathlib import Path\nbase = Path(\"src\")\npattern = \"**/*.ts\"\n"
         "for item in sorted(base.glob(pattern)):\n    print(item)\nPY"},
        {"glob", R"({})",
         "python3 - <<'PY'\nfrom pathlib import Path\nbase = Path(\".\")\npattern = \"**/*\"\n"
         "for item in sorted(base.glob(pattern)):\n    print(item)\nPY"},
        {"edit", R"({"path": "a.py", "oldString": "x = \"1\"", "newString": "x = 2", "replace_all": true})",
         "python3 - <<'PY'\nfrom pathlib import Path\npath = Path(\"a.py\")\nold = \"x = \\\"1\\\"\"\nnew = \"x = 2\"\n"
         "text = path.read_bytes().decode(\"utf-8\", \"surrogateescape\")\n"
         "if old not in text and \"\\r\\n\" in text:\n"
         "    old, new = (s.replace(\"\\r\\n\", \"\\n\").replace(\"\\n\", \"\\r\\n\") for s in (old, new))\n"
         "if old not in text:\n    raise SystemExit(f\"oldString not found in {path}\")\n"
         "path.write_bytes(text.replace(old, new, -1).encode(\"utf-8\", \"surrogateescape\"))\nPY"},
        {"edit", R"({"path": "a.py", "oldString": "", "newString": "x"})", std::nullopt},
        {"shell", R"({"command": "ls"})", std::nullopt},
        {"todowrite", R"({"todos": []})", std::nullopt},
    };
    // Optionals are compared, so a nullopt case fails if any command is built, and a command case
    // fails if none is.
    for (const auto& c : cases)
        EXPECT_EQ(OC::shellFallbackCommand(object(c.arguments), c.name), c.command) << c.name << " " << c.arguments;
}

TEST(ShellFallback, EditScriptCountsOneReplacementUnlessAskedForAll) {
    // Neither spelling asks for all, so Python's str.replace gets a count of 1.
    auto command = OC::shellFallbackCommand(object(R"({"path": "a", "old_string": "a", "new_string": "b"})"), "edit");
    ASSERT_TRUE(command);
    EXPECT_NE(command->find("text.replace(old, new, 1).encode("), std::string::npos);
    // The number 1 still yields a count of 1; only the table's replace_all true produces -1.
    command = OC::shellFallbackCommand(object(R"({"path": "a", "old_string": "a", "new_string": "b", "replaceAll": 1})"),
                                       "edit");
    EXPECT_NE(command->find("text.replace(old, new, 1).encode("), std::string::npos) << "only a JSON bool asks for all";
}

TEST(ShellFallback, ScriptTextsEscapeEveryControlCharacter) {
    // A raw line feed would let a line "PY" end the here-document and run the rest as commands.
    std::string text = "a\nPY\ntouch pwned\r\x01\x1f\x7f\u2028";
    // Line feeds, carriage returns and bytes below 0x20 are escaped, while DEL (0x7f) and U+2028
    // pass through as raw bytes.
    EXPECT_EQ(OC::jsonStringLiteral(text), "\"a\\nPY\\ntouch pwned\\r\\u0001\\u001f\x7f\u2028\"");
    // Tries every byte below 0x20 alone, so no control byte can reach the here-document unescaped.
    for (int c = 0; c < 0x20; ++c) {
        auto literal = OC::jsonStringLiteral(std::string(1, static_cast<char>(c)));
        for (unsigned char byte : literal) EXPECT_GE(byte, 0x20) << "control character " << c;
    }
    // The slash is left unescaped.
    EXPECT_EQ(OC::jsonStringLiteral("a/b"), "\"a/b\"");
    // A lone 0xff byte, which is not valid UTF-8, yields an empty literal here.
    EXPECT_EQ(OC::jsonStringLiteral("\xff"), "\"\"");
}

TEST(ShellFallback, HeredocDelimiterAvoidsTheContent) {
    // With no clash the base word is used, and each clash moves to the next number, so text
    // holding RELAYDEN_EOF through RELAYDEN_EOF_2 gets RELAYDEN_EOF_3.
    EXPECT_EQ(OC::heredocDelimiter("plain"), "RELAYDEN_EOF");
    EXPECT_EQ(OC::heredocDelimiter("x RELAYDEN_EOF y"), "RELAYDEN_EOF_1");
    EXPECT_EQ(OC::heredocDelimiter("RELAYDEN_EOF RELAYDEN_EOF_1 RELAYDEN_EOF_2"), "RELAYDEN_EOF_3");
    std::string all = "RELAYDEN_EOF";
    for (int i = 1; i <= 100; ++i) all += " RELAYDEN_EOF_" + std::to_string(i);
    // Once the base word and suffixes 1 to 100 all occur, the delimiter falls back to a UUID from
    // the mapping environment with its dashes turned into underscores. The scoped environment
    // fixes that UUID so the result can be compared.
    OC::ScopedMappingEnvironment environment({.uuidString = [] { return std::string("0A1B2C3D-0000-4000-8000-00000000ABCD"); }});
    EXPECT_EQ(OC::heredocDelimiter(all), "RELAYDEN_EOF_0A1B2C3D_0000_4000_8000_00000000ABCD");
}

TEST(ShellFallback, QuotingAndDescriptions) {
    // A single quote closes the quoted word, adds an escaped quote and reopens it. An empty string
    // still gives a quoted empty word, and $( ), backticks and double quotes stay literal inside
    // single quotes.
    EXPECT_EQ(OC::shellQuoted("it's"), "'it'\\''s'");
    EXPECT_EQ(OC::shellQuoted(""), "''");
    EXPECT_EQ(OC::shellQuoted("$(rm -rf ~) `x` \"y\""), "'$(rm -rf ~) `x` \"y\"'");

    std::string eighty(80, 'x');
    struct Case {
        std::string command;
        std::string description;
    };
    // The command is trimmed first. A blank command gets a generic text, and a single line of at
    // most 80 characters is shown after Run. A longer or multi-line command gets a fixed text.
    // Commands that write files, matched by tee, cat with a redirect or mkdir -p in any letter
    // case, are described as creating a file.
    std::vector<Case> cases = {
        {"", "Run shell command"},
        {"  \n ", "Run shell command"},
        {" npm test ", "Run npm test"},
        {eighty, "Run " + eighty},
        {eighty + "y", "Run local shell command"},
        {"echo a\necho b", "Run local shell command"},
        {"echo x | TEE out.txt", "Create requested file"},
        {"CAT > a.txt <<EOF", "Create requested file"},
        {"mkdir -p -- \"$(dirname -- 'a')\"", "Create requested file"},
    };
    for (const auto& c : cases) EXPECT_EQ(OC::shellToolDescription(c.command), c.description) << c.command;
}

TEST(ShellDetachment, LongRunningCommandsOnly) {
    // True marks dev servers, watchers, builds and tail -f, matched regardless of letter case as
    // NODEMON shows. False covers commands already sent away by &, nohup, tmux, docker -d or
    // --detach, blank input, and close names such as vitest, npx vite, npm test and tail -n.
    std::vector<std::pair<std::string, bool>> cases = {
        {"npm run dev", true},
        {"cd web && pnpm start", true},
        {"next build", true},
        {"python3 -m http.server 8000", true},
        {"uv -m http.server", true},
        {"FLASK_APP=x; flask run", true},
        {"tail -f log.txt", true},
        {"bundle exec rails server", true},
        {"NODEMON", true},
        {"npm run dev &", false},
        {"nohup npm run dev", false},
        {"tmux new -s x 'npm run dev'", false},
        {"docker run -d img", false},
        {"vite --detach", false},
        {"", false},
        {"   ", false},
        {"vitest", false},
        {"npx vite", false},
        {"npm test", false},
        {"tail -n 5 log.txt", false},
    };
    for (const auto& [command, detach] : cases) EXPECT_EQ(OC::shouldDetachShellCommand(command), detach) << command;
}

TEST(ShellDetachment, LogsIntoAPrivateFolderMadeOnTheClient) {
    // The fixed clock makes the timestamp in the log name known.
    OC::ScopedMappingEnvironment environment({.nowSeconds = [] { return std::int64_t{1700000000}; }});
    // A fresh private folder is made with mktemp -d under TMPDIR or /tmp. The quoted command then
    // runs in a login sh under nohup, with output sent to a timestamped log and stdin taken from
    // /dev/null, and the process id and log path are printed.
    EXPECT_EQ(OC::detachedShellCommand("npm run dev -- --host '0.0.0.0'"),
              "relayden_log_dir=$(mktemp -d \"${TMPDIR:-/tmp}/relayden.XXXXXX\") && { nohup sh -lc -- "
              "'npm run dev -- --host '\\''0.0.0.0'\\''' > \"$relayden_log_dir/dev-server-1700000000.log\" 2>&1 "
              "< /dev/null & echo \"Started background process $! (log: $relayden_log_dir/dev-server-1700000000.log)\"; }");
}

TEST(ShellFallback, ArgumentsForTheClientShellTool) {
    // The client tool declares its timeout in seconds through the property description.
    auto shell = tool("bash", R"({"type": "object", "properties": {
        "command": {"type": "string"}, "cwd": {"type": "string"},
        "timeout": {"type": "number", "description": "Timeout in seconds"},
        "description": {"type": "string"}}, "required": ["command"]})");
    // The agent's cwd is copied, and timeout_ms 500 becomes timeout 1 for this seconds property
    // rather than 0. The description is derived from the built command.
    EXPECT_EQ(OC::shellFallbackArguments(object(R"({"path": "a.txt", "cwd": "/repo", "timeout_ms": 500})"), "read", shell),
              object(R"({"command": "cat -- 'a.txt'", "cwd": "/repo", "timeout": 1,
                         "description": "Run cat -- 'a.txt'"})"));
    // A placeholder folder is no folder.
    EXPECT_EQ(OC::shellFallbackArguments(object(R"({"path": "a.txt", "cwd": " undefined "})"), "read", shell),
              object(R"({"command": "cat -- 'a.txt'", "description": "Run cat -- 'a.txt'"})"));
    // /workspace is dropped the same way as undefined.
    EXPECT_EQ(OC::shellFallbackArguments(object(R"({"path": "a.txt", "cwd": "/workspace"})"), "read", shell),
              object(R"({"command": "cat -- 'a.txt'", "description": "Run cat -- 'a.txt'"})"));

    // No command to build, no command property, no properties: the agent's arguments as they came.
    auto args = object(R"({"pattern": 3})");
    // A numeric grep pattern builds no command, so the arguments come back unchanged.
    EXPECT_EQ(OC::shellFallbackArguments(args, "grep", shell), args);
    // A tool with no command-like property, and one with no properties at all, also get the
    // arguments unchanged.
    EXPECT_EQ(OC::shellFallbackArguments(object(R"({"path": "a"})"), "read", tool("x", R"({"properties": {"url": {}}})")),
              object(R"({"path": "a"})"));
    EXPECT_EQ(OC::shellFallbackArguments(object(R"({"path": "a"})"), "read", OpenAIToolSpec{"bash", {}, {}}),
              object(R"({"path": "a"})"));
}

TEST(ShellFallback, RequiredShellValuesAreFilled) {
    // Every property is required, so each needs a value even when the agent gave none.
    auto shell = tool("run", R"({"properties": {"cmd": {}, "workdir": {}, "timeout_ms": {}, "description": {}},
                                 "required": ["cmd", "workdir", "timeout_ms", "description"]})");
    auto got = OC::shellFallbackArguments(object(R"({"path": "x"})"), "delete", shell);
    // Missing required values get defaults: workdir ".", timeout_ms 120000, and a description from
    // the command.
    EXPECT_EQ(got, object(R"({"cmd": "rm -rf -- 'x'", "workdir": ".", "timeout_ms": 120000,
                              "description": "Run rm -rf -- 'x'"})"));

    JSONObject result = object(R"({"cmd": "ls"})");
    // The third list holds the tool's property names and the fourth the required names in
    // lowercase without underscores. So timeoutMs fills timeout_ms, cwd fills workdir, and
    // description is derived from the existing cmd.
    OC::fillRequiredShellArguments(result, object(R"({"cwd": "/srv", "timeoutMs": 5000})"),
                                   {"cmd", "workdir", "timeout_ms", "description"}, {"workdir", "timeoutms", "description"},
                                   shell);
    EXPECT_EQ(result, object(R"({"cmd": "ls", "workdir": "/srv", "timeout_ms": 5000, "description": "Run ls"})"));
}

TEST(ShellFallback, SyntheticWorkingDirectories) {
    JSONObject result = object(R"({"cwd": " /workspace ", "workdir": "workspace", "dir": "/srv/app"})");
    // The first list names folder properties and the second those that must stay present.
    // /workspace, with or without its slash and surrounding blanks, becomes "." in cwd and is
    // removed from workdir, while a real path like /srv/app stays.
    OC::sanitizeSyntheticShellWorkdirs(result, {"cwd", "workdir", "dir"}, {"cwd"});
    EXPECT_EQ(result, object(R"({"cwd": ".", "dir": "/srv/app"})"));
    // A non-string folder value is left as it is.
    result = object(R"({"cwd": 3})");
    OC::sanitizeSyntheticShellWorkdirs(result, {"cwd"}, {});
    EXPECT_EQ(result, object(R"({"cwd": 3})"));
}

}  // namespace

namespace {

TEST(ShellFallback, CommandPropertiesAndTheValuesTheyTake) {
    using Names = std::vector<std::string>;
    // A command word such as cmd, commands or Command_Line is chosen regardless of case, and the
    // name keeps its original spelling. input and code alone give no name, and command wins over
    // script.
    EXPECT_EQ(OC::shellCommandWordProperty(Names{"cmd", "workdir"}), "cmd");
    EXPECT_EQ(OC::shellCommandWordProperty(Names{"commands"}), "commands");
    EXPECT_EQ(OC::shellCommandWordProperty(Names{"Command_Line"}), "Command_Line");
    // "input", "script" and "code" also name patch, script and code tools.
    EXPECT_EQ(OC::shellCommandWordProperty(Names{"input"}), std::nullopt);
    EXPECT_EQ(OC::shellCommandWordProperty(Names{"script", "command"}), "command");
    EXPECT_EQ(OC::shellCommandWordProperty(Names{"code"}), std::nullopt);

    auto shell = tool("t", R"({"properties": {"command": {"type": "string"}, "commands": {"type": "array"},
                                              "argv": {"type": "array", "items": {"type": "string"}}}})");
    // Here the string property takes the line itself, commands takes a one-element list, and argv,
    // an array of strings, takes an sh -c argument vector.
    EXPECT_EQ(OC::shellCommandArgumentValue("ls -la", "command", shell).dump(), R"("ls -la")");
    EXPECT_EQ(OC::shellCommandArgumentValue("ls -la", "commands", shell).dump(), R"(["ls -la"])");
    EXPECT_EQ(OC::shellCommandArgumentValue("ls -la", "argv", shell).dump(), R"(["sh","-c","ls -la"])");
}

// A string, or a list with one string, is the line itself, and commands joins its elements with
// line feeds. A three-element sh -c or bash -lc vector yields its script. Other vectors are joined
// with shell quoting only on the words that need it. Non-string elements, empty lists and objects
// give no line.
TEST(ShellFallback, CommandLineOfAClientCommandValue) {
    struct Case {
        const char* value;
        const char* property;
        std::optional<std::string> line;
    } cases[] = {
        {R"("ls -la")", "command", "ls -la"},
        {R"(["ls -la"])", "command", "ls -la"},
        {R"(["ls", "-la"])", "commands", "ls\n-la"},
        {R"(["sh", "-c", "echo 'a b'"])", "command", "echo 'a b'"},
        {R"(["/bin/bash", "-lc", "make"])", "cmd", "make"},
        {R"(["bash", "-lc", "make", "extra"])", "cmd", "bash -lc make extra"},
        {R"(["ls", "-la", "my dir", "it's", ""])", "command", "ls -la 'my dir' 'it'\\''s' ''"},
        {R"(["ls", 3])", "command", std::nullopt},
        {R"([])", "command", std::nullopt},
        {R"({"command": "ls"})", "command", std::nullopt},
    };
    // Each value is wrapped in an object and its v member is passed, so the function receives a
    // bare JSON value.
    for (const auto& c : cases)
        EXPECT_EQ(OC::shellCommandLine(*object("{\"v\": " + std::string(c.value) + "}").find("v"), c.property), c.line)
            << c.value;
}

}  // namespace
