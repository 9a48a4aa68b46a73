#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <clocale>
#include <cstdlib>
#include <fstream>

#include "model/RelaydenError.h"
#include "provisioning/ConfigFileAccess.h"
#include "support/LooseJSON.h"
#include "testlib/TestSupport.h"

using namespace relayden;
using relayden::testing::readFile;
using relayden::testing::TempDir;
namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

mode_t modeOf(const fs::path& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

std::vector<std::string> backupsIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().find(".relayden-backup.") != std::string::npos)
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

ConfigFileAccess fixedClock(std::int64_t ms) {
    return ConfigFileAccess([ms] { return ms; });
}

TEST(ConfigFileAccess, StripJSONComments) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"", ""},
        {"{\"u\": \"http://x\" // note\n}", "{\"u\": \"http://x\" \n}"},
        {R"({"a": "a\"//b"})", R"({"a": "a\"//b"})"},
        {"/* a\nb */ {}", "\n {}"},
        {"{} /*/ x */", "{} "},
        {"{} /*/", "{} "},
        {"{\"a\": 1} /* never closed\n{\"b\": 2}", "{\"a\": 1} \n"},
        {"{\"a\": 1} // to the end", "{\"a\": 1} "},
        {"{\"a\": \"/* kept */\"}", "{\"a\": \"/* kept */\"}"},
        {"[1, 2 / 3]", "[1, 2 / 3]"},
        {"[1]/", "[1]/"},
        {"{'a': 1} // x\r\n", "{'a': 1} \n"},
        {"{\"a\":1,}", "{\"a\":1,}"},
        {"{\"a\": \"\\\\\"} // c", "{\"a\": \"\\\\\"} "},
    };
    for (const auto& c : cases) EXPECT_EQ(ConfigFileAccess::stripJSONComments(c.input), c.expected) << c.input;
}

TEST(ConfigFileAccess, ReadsJSONWithComments) {
    TempDir dir;
    fs::path file = dir.path() / "opencode.json";
    writeFile(file, "{\n  \"url\": \"http://a//b\", // where\n  /* block\n */ \"n\": 200000\n}");
    JSONObject object = ConfigFileAccess().readJSONObject(file, {});
    EXPECT_EQ(*object.find("url"), JSONValue("http://a//b"));
    EXPECT_EQ(object.find("n")->integerValue(), 200000);
}

TEST(ConfigFileAccess, ReadErrors) {
    struct Case {
        std::string content;
        bool asArray;
        std::string expectedPrefix;
    };
    const Case cases[] = {
        {"", false, "Could not parse conf.json: "},
        {"// only a comment", false, "Could not parse conf.json: "},
        {"5", false, "Could not parse conf.json: "},
        {"\"text\"", false, "Could not parse conf.json: "},
        {"{\"a\": 1,}", false, "Could not parse conf.json: "},
        {"{} /* unclosed", false, ""},  // what came before is complete
        {"{\"a\": /* unclosed", false, "Could not parse conf.json: "},
        {"{\"a\": \"\xff\"}", false, "Could not parse conf.json: "},
        {"[1]", false, "conf.json must contain a JSON object."},
        {"{}", true, "conf.json must contain a JSON array."},
    };
    TempDir dir;
    fs::path file = dir.path() / "conf.json";
    for (const auto& c : cases) {
        writeFile(file, c.content);
        std::string message;
        try {
            if (c.asArray) ConfigFileAccess().readJSONArray(file, {});
            else ConfigFileAccess().readJSONObject(file, {});
        } catch (const RelaydenError& e) {
            EXPECT_EQ(e.errorCase(), RelaydenError::Case::badRequest);
            message = e.what();
        }
        if (c.expectedPrefix.empty()) EXPECT_EQ(message, "") << c.content;
        else EXPECT_EQ(message.substr(0, c.expectedPrefix.size()), c.expectedPrefix) << c.content;
    }
}

TEST(ConfigFileAccess, MissingFileGivesDefaultAndCreatesNothing) {
    TempDir dir;
    fs::path file = dir.path() / "a" / "b.json";
    EXPECT_TRUE(ConfigFileAccess().readJSONObject(file, {}).empty());
    JSONObject fallback{{"k", 1}};
    EXPECT_EQ(ConfigFileAccess().readJSONObject(file, fallback), fallback);
    EXPECT_FALSE(fs::exists(dir.path() / "a"));
    // A folder where the file should be is a file-system error, not a default.
    fs::create_directories(dir.path() / "folder.json");
    EXPECT_THROW(ConfigFileAccess().readJSONObject(dir.path() / "folder.json", {}), std::system_error);
}

TEST(ConfigFileAccess, WritesPrettySortedWithBareSlashes) {
    TempDir dir;
    fs::path file = dir.path() / "new" / "deeper" / "x.json";
    ConfigFileAccess().writeJSONValue(JSONObject{{"b", "http://h/v1"}, {"a", 9007199254740993LL}}, file);
    EXPECT_EQ(readFile(file), "{\n  \"a\" : 9007199254740993,\n  \"b\" : \"http://h/v1\"\n}");
    EXPECT_TRUE(backupsIn(file.parent_path()).empty());
}

TEST(ConfigFileAccess, IntegersTheUserWroteSurviveARoundTrip) {
    TempDir dir;
    fs::path file = dir.path() / "c.json";
    writeFile(file, "{\"context\": 200000, \"id\": 1234567890123456789, \"cost\": 0.5, \"big\": 1e3}");
    ConfigFileAccess files;
    files.writeJSONValue(files.readJSONObject(file, {}), file);
    EXPECT_EQ(readFile(file),
              "{\n  \"big\" : 1000,\n  \"context\" : 200000,\n  \"cost\" : 0.5,\n  \"id\" : 1234567890123456789\n}");
}

TEST(ConfigFileAccess, BackupsOnlyWhenBytesChangeAndNumbered) {
    TempDir dir;
    fs::path file = dir.path() / "opencode.json";
    writeFile(file, "one");
    ConfigFileAccess files = fixedClock(1700000000123);

    files.writeText("one", file);
    EXPECT_TRUE(backupsIn(dir.path()).empty());
    EXPECT_EQ(readFile(file), "one");

    files.writeText("two", file);
    files.writeText("three", file);
    files.writeText("four", file);
    EXPECT_EQ(backupsIn(dir.path()),
              (std::vector<std::string>{"opencode.json.relayden-backup.1700000000123",
                                        "opencode.json.relayden-backup.1700000000123.2",
                                        "opencode.json.relayden-backup.1700000000123.3"}));
    EXPECT_EQ(readFile(dir.path() / "opencode.json.relayden-backup.1700000000123"), "one");
    EXPECT_EQ(readFile(dir.path() / "opencode.json.relayden-backup.1700000000123.2"), "two");
    EXPECT_EQ(readFile(dir.path() / "opencode.json.relayden-backup.1700000000123.3"), "three");
    EXPECT_EQ(readFile(file), "four");
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4);
}

TEST(ConfigFileAccess, BackupNameUsesTheClock) {
    TempDir dir;
    EXPECT_EQ(fixedClock(42).backupURL(dir.path() / "kilo.jsonc"), dir.path() / "kilo.jsonc.relayden-backup.42");
    auto now = ConfigFileAccess().backupURL(dir.path() / "f").filename().string();
    auto ms = std::stoll(now.substr(std::string("f.relayden-backup.").size()));
    EXPECT_GT(ms, 1'600'000'000'000LL);
}

TEST(ConfigFileAccess, ReplacedFileAndBackupKeepTheMode) {
    TempDir dir;
    fs::path file = dir.path() / "secrets.json";
    writeFile(file, "{}");
    ::chmod(file.c_str(), 0600);
    fixedClock(1).writeText("{\"k\": 1}", file);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(dir.path() / "secrets.json.relayden-backup.1"), 0600u);

    fs::path shared = dir.path() / "shared.json";
    writeFile(shared, "{}");
    ::chmod(shared.c_str(), 0640);
    fixedClock(1).writeText("{\"k\": 1}", shared, FileSecrecy::credentials);
    EXPECT_EQ(modeOf(shared), 0640u);
}

TEST(ConfigFileAccess, NewCredentialFilesAndFoldersArePrivate) {
    TempDir dir;
    fs::path file = dir.path() / "made" / "here" / "models.json";
    ConfigFileAccess().writeText("{}", file, FileSecrecy::credentials);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(dir.path() / "made"), 0700u);
    EXPECT_EQ(modeOf(dir.path() / "made" / "here"), 0700u);

    mode_t old = ::umask(022);
    fs::path plain = dir.path() / "plain" / "settings.json";
    ConfigFileAccess().writeText("{}", plain);
    ::umask(old);
    EXPECT_EQ(modeOf(plain), 0644u);
    EXPECT_EQ(modeOf(plain.parent_path()), 0755u);
}

TEST(ConfigFileAccess, SymbolicLinkKeepsPointingAtTheReplacedTarget) {
    TempDir dir;
    fs::path real = dir.path() / "dotfiles" / "opencode.json";
    writeFile(real, "old");
    ::chmod(real.c_str(), 0600);
    fs::path link = dir.path() / "config" / "opencode.json";
    fs::create_directories(link.parent_path());
    fs::create_symlink("../dotfiles/opencode.json", link);

    fixedClock(5).writeText("new", link);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "../dotfiles/opencode.json");
    EXPECT_EQ(readFile(real), "new");
    EXPECT_EQ(modeOf(real), 0600u);
    // The backup sits beside the name the agent reads, not in the dotfile tree.
    EXPECT_EQ(readFile(dir.path() / "config" / "opencode.json.relayden-backup.5"), "old");
    EXPECT_EQ(backupsIn(real.parent_path()).size(), 0u);
}

TEST(ConfigFileAccess, UnreadableTargetIsNotReplaced) {
    TempDir dir;
    fs::path file = dir.path() / "taken.json";
    fs::create_directories(file / "inside");
    EXPECT_THROW(ConfigFileAccess().writeText("x", file), std::system_error);
    EXPECT_TRUE(fs::is_directory(file / "inside"));
    EXPECT_TRUE(backupsIn(dir.path()).empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// A process whose locale writes decimals with a comma still reads "0.5" in config files.
// A byte-order mark is read past and written back; comments are read past and not
// written back (the file is rewritten as plain JSON), as before.
TEST(ConfigFileAccess, ByteOrderMarkIsKeptWithAndWithoutComments) {
    const std::string bom = "\xEF\xBB\xBF";
    for (bool withMark : {false, true}) {
        for (bool withComments : {false, true}) {
            SCOPED_TRACE(std::string(withMark ? "mark" : "no mark") + (withComments ? ", comments" : ""));
            TempDir dir;
            const fs::path file = dir.path() / "conf.json";
            const std::string body = withComments ? "{\n  // mine\n  \"a\": 1 /* one */\n}\n" : "{\"a\": 1}\n";
            writeFile(file, (withMark ? bom : "") + body);
            ConfigFileAccess access = fixedClock(5);
            JSONObject object = access.readJSONObject(file, {});
            EXPECT_EQ(object.find("a")->integerValue(), 1);
            object.set("b", 2);
            access.writeJSONValue(JSONValue(object), file);
            EXPECT_EQ(readFile(file), (withMark ? bom : "") + "{\n  \"a\" : 1,\n  \"b\" : 2\n}");
            EXPECT_EQ(readFile(dir.path() / "conf.json.relayden-backup.5"), (withMark ? bom : "") + body);
            // The same content again: equal bytes, no second backup.
            access.writeJSONValue(JSONValue(object), file);
            EXPECT_EQ(backupsIn(dir.path()).size(), 1u);
            EXPECT_EQ(ConfigFileAccess::readTextOrEmpty(file).substr(0, 1), "{");
            EXPECT_EQ(ConfigFileAccess::readText(file).substr(0, 1), "{");
        }
    }
}

// A pipe (or any file that is not a regular file) is refused at once, never waited on.
TEST(ConfigFileAccess, PipeIsRefusedWithoutBlocking) {
    TempDir dir;
    const fs::path pipe = dir.path() / "conf.json";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    ConfigFileAccess access;
    const std::string refusal = "Could not read conf.json: it is not a regular file.";
    auto message = [](auto&& call) {
        try {
            call();
        } catch (const RelaydenError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message([&] { access.readJSONObject(pipe, {}); }), refusal);
    EXPECT_EQ(message([&] { ConfigFileAccess::readText(pipe); }), refusal);
    EXPECT_EQ(message([&] { access.writeText("{}", pipe); }), refusal);
    EXPECT_EQ(access.readableJSONObject(pipe), std::nullopt);
    EXPECT_EQ(ConfigFileAccess::readTextOrEmpty(pipe), "");
    struct stat st;
    ASSERT_EQ(::lstat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(backupsIn(dir.path()).empty());
}

TEST(ConfigFileAccess, TextThatIsNotUTF8IsRefused) {
    TempDir dir;
    const fs::path file = dir.path() / "config.toml";
    writeFile(file, "model = \"\xff\xfe\"\n");
    try {
        ConfigFileAccess::readText(file);
        ADD_FAILURE() << "read";
    } catch (const RelaydenError& e) {
        EXPECT_STREQ(e.what(), "Could not read config.toml: it is not UTF-8 text.");
    }
    EXPECT_EQ(ConfigFileAccess::readText(dir.path() / "missing.toml"), "");
}

// A disk that fills while the backup is written: the backup is removed again and the
// original is never touched. A file-size limit stands in for the full disk.
TEST(ConfigFileAccess, FailedBackupStopsTheWriteBeforeTheOriginal) {
    TempDir dir;
    const fs::path file = dir.path() / "conf.json";
    const std::string original = "{\"a\": \"" + std::string(8192, 'x') + "\"}";
    writeFile(file, original);
    struct rlimit previous;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = previous;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::optional<int> error;
    try {
        fixedClock(5).writeText("{}", file);
    } catch (const std::system_error& e) {
        error = e.code().value();
    }
    ::setrlimit(RLIMIT_FSIZE, &previous);
    ::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(readFile(file), original);
    EXPECT_TRUE(backupsIn(dir.path()).empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(ConfigFileAccess, CoercionsIgnoreTheProcessLocale) {
    TempDir dir;
    std::ofstream(dir.path() / "comma.def") << "comment_char %\nescape_char /\nLC_NUMERIC\n"
                                               "decimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\n"
                                               "grouping 3;3\nEND LC_NUMERIC\n";
    std::string command = "localedef -c -i '" + (dir.path() / "comma.def").string() + "' -f ANSI_X3.4-1968 '" +
                          (dir.path() / "xx_COMMA").string() + "' >/dev/null 2>&1";
    (void)std::system(command.c_str());
    ::setenv("LOCPATH", dir.path().c_str(), 1);
    if (!std::setlocale(LC_NUMERIC, "xx_COMMA")) {
        ::unsetenv("LOCPATH");
        GTEST_SKIP() << "could not make a comma-decimal locale (localedef)";
    }
    ASSERT_EQ(std::strtod("1,5", nullptr), 1.5);  // the locale is really in effect

    const JSONValue half("0.5"), commaHalf("0,5"), cost("2.5");
    EXPECT_EQ(LooseJSON::numberOrBool(&half), 0.5);
    EXPECT_EQ(LooseJSON::numberOrBool(&commaHalf), std::nullopt);
    EXPECT_EQ(LooseJSON::numberOrBool(&cost), 2.5);

    TempDir files;
    ConfigFileAccess access;
    access.writeJSONValue(JSONObject{{"cost", 0.5}}, files.path() / "c.json");
    EXPECT_EQ(readFile(files.path() / "c.json"), "{\n  \"cost\" : 0.5\n}");
    EXPECT_EQ(access.readJSONObject(files.path() / "c.json", {}).find("cost")->doubleValue(), 0.5);

    std::setlocale(LC_NUMERIC, "C");
    ::unsetenv("LOCPATH");
}

}  // namespace
