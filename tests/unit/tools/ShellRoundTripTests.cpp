// The shell fallback's commands run by a real /bin/sh in a temporary folder,
// as a client's shell tool would run them.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/JSONReader.h"
#include "support/Text.h"
#include "testlib/TestSupport.h"
#include "tools/MappingEnvironment.h"
#include "tools/ShellFallback.h"
#include "unit/tools/ClientProcess.h"

using namespace relayden;
namespace OC = relayden::OpenAICompatibility;
namespace fs = std::filesystem;

namespace {

using ShellResult = relayden::testing::ProcessResult;

// Fixture that gives each test a fresh temporary folder with work, bin and tmp subfolders.
// Commands run in work, with bin first on PATH.
class ShellRoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = dir_.path() / "work";
        bin_ = dir_.path() / "bin";
        tmp_ = dir_.path() / "tmp";
        fs::create_directories(root_);
        fs::create_directories(bin_);
        fs::create_directories(tmp_);
        // rg need not be installed: a stand-in prints the words it was given, one per line.
        writeFile(bin_ / "rg", "#!/bin/sh\nfor word in \"$@\"; do printf '[%s]\\n' \"$word\"; done\n");
        // The script must be executable for sh to run it as rg.
        fs::permissions(bin_ / "rg", fs::perms::owner_all);
    }

    // /bin/sh -c command, in the work folder, with stdout and stderr captured.
    ShellResult run(const std::string& command) {
        // PATH puts bin first so its rg script shadows any installed rg. TMPDIR points at tmp so
        // the detached test can check where mktemp makes its folder, and HOME stays inside the
        // temporary folder.
        return relayden::testing::runShellCommand(
            command, root_,
            {"PATH=" + bin_.string() + ":/usr/local/bin:/usr/bin:/bin", "TMPDIR=" + tmp_.string(),
             "HOME=" + dir_.path().string()});
    }

    // Builds the fallback command from JSON text and runs it. When no command is built, the
    // expectation fails and an empty result is returned so the test can continue.
    ShellResult runFallback(std::string_view arguments, std::string_view tool) {
        auto command = OC::shellFallbackCommand(*JSONReader::parse(arguments).objectValue(), tool);
        EXPECT_TRUE(command) << tool << " " << arguments;
        return command ? run(*command) : ShellResult{};
    }

    // Binary mode keeps CR LF and other bytes exactly as given.
    static void writeFile(const fs::path& path, std::string_view content) {
        std::ofstream out(path, std::ios::binary);
        out << content;
    }
    std::string contentOf(const fs::path& relative) { return relayden::testing::readFile(root_ / relative); }

    // Builds JSON string literals with the same escaping the generated scripts embed.
    static std::string json(std::string_view text) { return OC::jsonStringLiteral(text); }

    relayden::testing::TempDir dir_;
    fs::path root_, bin_, tmp_;
};

TEST_F(ShellRoundTrip, WriteKeepsContentByteForByte) {
    struct Case {
        std::string path;
        std::string content;
        std::string written;
    };
    // Paths with quotes, $( ) or a leading dash, content holding shell syntax or the delimiter
    // words, and Unicode all round-trip.
    std::vector<Case> cases = {
        {"notes/deep/a.txt", "line one\nline two\n", "line one\nline two\n"},
        {"crlf.txt", "one\r\ntwo\r\n\r\n", "one\r\ntwo\r\n\r\n"},
        {"-n.txt", "dash\n", "dash\n"},
        {"it's \"q\" $(x).txt", "'single' \"double\" $(touch pwned) `touch pwned` $HOME \\n\n",
         "'single' \"double\" $(touch pwned) `touch pwned` $HOME \\n\n"},
        {"eof.txt", "a\nRELAYDEN_EOF\nRELAYDEN_EOF_1\ntouch pwned\n", "a\nRELAYDEN_EOF\nRELAYDEN_EOF_1\ntouch pwned\n"},
        {"unicode.txt", "caf\u00e9 \u2028 \U0001F600\n", "caf\u00e9 \u2028 \U0001F600\n"},
        // A here-document always ends its last line.
        {"open.txt", "no line feed", "no line feed\n"},
        {"blank-lines.txt", "x\n\n\n", "x\n\n\n"},
    };
    for (const auto& c : cases) {
        auto result = runFallback("{\"path\": " + json(c.path) + ", \"fileText\": " + json(c.content) + "}", "write");
        EXPECT_EQ(result.status, 0) << c.path << ": " << result.output;
        EXPECT_EQ(contentOf(c.path), c.written) << c.path;
    }
    // No case may have created the file that the content's commands name, which shows nothing in
    // the content ran.
    EXPECT_FALSE(fs::exists(root_ / "pwned"));
}

TEST_F(ShellRoundTrip, ReadAndList) {
    std::string lines;
    for (int i = 1; i <= 20; ++i) lines += "line " + std::to_string(i) + "\n";
    writeFile(root_ / "-lines.txt", lines);
    auto result = runFallback(R"({"path": "-lines.txt", "offset": 5, "limit": 3})", "read");
    EXPECT_EQ(result.output, "line 5\nline 6\nline 7\n");
    result = runFallback(R"({"file_path": "-lines.txt"})", "read_file");
    EXPECT_EQ(result.output, lines);

    fs::create_directories(root_ / "-d");
    writeFile(root_ / "-d" / "inside.txt", "");
    // ls on a folder named -d lists what it holds instead of reading -d as an option.
    result = runFallback(R"({"path": "-d"})", "ls");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("inside.txt"), std::string::npos) << result.output;
}

TEST_F(ShellRoundTrip, EditReplacesTextWithQuotesLineBreaksAndTheEndWord) {
    // The file mixes CR LF lines, a PY line that would end the script's here-document if it were
    // raw, and shell syntax. It ends with a 0xff byte that is not UTF-8 and must survive the
    // decode and encode.
    writeFile(root_ / "-e.py", "a = \"x\"\r\nPY\r\n$(touch pwned) 'q'\r\nkeep\r\n\xff\n");
    std::string oldText = "\"x\"\r\nPY\r\n$(touch pwned) 'q'";
    std::string newText = "'y'\r\nPY\r\ntouch pwned\r\n`z`";
    auto result = runFallback("{\"path\": \"-e.py\", \"oldString\": " + json(oldText) + ", \"newString\": " +
                                  json(newText) + "}",
                              "edit");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(contentOf("-e.py"), "a = 'y'\r\nPY\r\ntouch pwned\r\n`z`\r\nkeep\r\n\xff\n");
    EXPECT_FALSE(fs::exists(root_ / "pwned"));

    // Texts with bare line feeds still edit a file with CR LF line ends, which keeps them.
    result = runFallback(R"({"path": "-e.py", "oldString": "`z`\nkeep", "newString": "kept\nhere"})", "edit");
    EXPECT_EQ(result.status, 0) << result.output;
    // The replaced lines get CR LF line ends too.
    EXPECT_EQ(contentOf("-e.py"), "a = 'y'\r\nPY\r\ntouch pwned\r\nkept\r\nhere\r\n\xff\n");

    writeFile(root_ / "many.txt", "a a a");
    // Without a replace-all flag only the first a changes; with replaceAll true every remaining a
    // does.
    runFallback(R"({"path": "many.txt", "old_string": "a", "new_string": "b"})", "edit");
    EXPECT_EQ(contentOf("many.txt"), "b a a");
    runFallback(R"({"path": "many.txt", "old_string": "a", "new_string": "c", "replaceAll": true})", "edit");
    EXPECT_EQ(contentOf("many.txt"), "b c c");
    // A missing oldString makes the script exit nonzero with a message naming the file.
    result = runFallback(R"({"path": "many.txt", "old_string": "zzz", "new_string": "c"})", "edit");
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.output.find("oldString not found in many.txt"), std::string::npos) << result.output;
}

TEST_F(ShellRoundTrip, DeleteRemovesOnlyTheNamedPath) {
    writeFile(root_ / "-rf", "x");
    writeFile(root_ / "keep.txt", "x");
    // -- makes -rf the file to remove rather than options, so keep.txt survives.
    auto result = runFallback(R"({"path": "-rf"})", "delete");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_FALSE(fs::exists(root_ / "-rf"));
    EXPECT_TRUE(fs::exists(root_ / "keep.txt"));
}

// The rg script prints each argument in brackets, so the output shows the exact words. The pattern
// stays inside --regexp= and the glob inside --glob=, and folders after -- stay operands,
// including one with a space.
TEST_F(ShellRoundTrip, SearchesPassPatternsAndFoldersAsValues) {
    auto result = runFallback(R"({"pattern": "--pre=sh", "path": "-dir", "glob": "-*.ts"})", "grep");
    EXPECT_EQ(result.output,
              "[--line-number]\n[--color]\n[never]\n[--hidden]\n[--glob=-*.ts]\n[--regexp=--pre=sh]\n[--]\n[-dir]\n");
    result = runFallback(R"J({"query": "-x 'q' $(y)", "targetDirectories": ["-a", "b c"]})J", "semSearch");
    EXPECT_EQ(result.output,
              "[--line-number]\n[--color]\n[never]\n[--hidden]\n[--regexp=-x 'q' $(y)]\n[--]\n[-a]\n[b c]\n");
}

TEST_F(ShellRoundTrip, GlobListsMatchingFiles) {
    fs::create_directories(root_ / "src" / "sub");
    writeFile(root_ / "src" / "a.ts", "");
    writeFile(root_ / "src" / "sub" / "b.ts", "");
    writeFile(root_ / "src" / "c.js", "");
    // A pattern given inside targetDirectory still lists sorted matches, and c.js is left out.
    auto result = runFallback(R"({"targetDirectory": "src/**/*.ts"})", "glob");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "src/a.ts\nsrc/sub/b.ts\n");

    // Folder and pattern are script texts, never shell words.
    fs::create_directories(root_ / "it's $(x)");
    writeFile(root_ / "it's $(x)" / "-q\".md", "");
    result = runFallback(R"J({"targetDirectory": "it's $(x)", "pattern": "-q\"*"})J", "glob");
    EXPECT_EQ(result.status, 0) << result.output;
    // The folder and file names come back unchanged.
    EXPECT_EQ(result.output, "it's $(x)/-q\".md\n");
}

TEST_F(ShellRoundTrip, DetachedCommandLogsIntoItsOwnPrivateFolder) {
    OC::ScopedMappingEnvironment environment({.nowSeconds = [] { return std::int64_t{1700000000}; }});
    // The inner command uses a command substitution and an escaped single quote, so the log shows
    // whether quoting survived nohup sh -lc.
    std::string command = OC::detachedShellCommand("printf 'ok %s' \"$(echo 'it'\\''s')\"");
    std::vector<fs::path> logs;
    // Runs the same command twice so the two log paths can be compared.
    for (int i = 0; i < 2; ++i) {
        auto result = run(command);
        EXPECT_EQ(result.status, 0) << result.output;
        auto at = result.output.find("(log: ");
        ASSERT_NE(at, std::string::npos) << result.output;
        EXPECT_TRUE(text::startsWith(result.output, "Started background process ")) << result.output;
        // Six is the length of "(log: ", and the path ends at the next closing parenthesis.
        std::string log = result.output.substr(at + 6);
        log = log.substr(0, log.find(')'));
        logs.emplace_back(log);
    }
    // Two commands in the same second never share a log.
    EXPECT_NE(logs[0], logs[1]);
    for (const auto& log : logs) {
        // Each log sits in its own mktemp folder directly under TMPDIR, with the fixed timestamp
        // in its name, and only the owner may use that folder.
        EXPECT_EQ(log.parent_path().parent_path(), tmp_);
        EXPECT_EQ(log.filename(), "dev-server-1700000000.log");
        struct stat info {};
        ASSERT_EQ(stat(log.parent_path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        // The background command ends by itself; wait for its output.
        std::string content;
        // Polls up to 500 times at 10 ms intervals, about five seconds in all, because the command
        // runs in the background.
        for (int tries = 0; tries < 500 && content != "ok it's"; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (fs::exists(log)) content = relayden::testing::readFile(log);
        }
        EXPECT_EQ(content, "ok it's");
    }
}

}  // namespace
