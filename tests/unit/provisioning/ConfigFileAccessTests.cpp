#include <gtest/gtest.h>

#include <sys/stat.h>

#include <clocale>
#include <cstdlib>
#include <fstream>

#include "model/RelaydenError.h"
#include "provisioning/ConfigFileAccess.h"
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

TEST(ConfigFileAccess, Coercions) {
    using namespace configvalue;
    const JSONValue str7("+7"), str75("7.5"), num79(7.9), yes(" Yes "), off("off"), two(2), five(5), spaces("  ");
    const JSONValue t(true), f(false), nul(nullptr), obj(JSONObject{}), big(9007199254740993LL), huge(1e300);
    EXPECT_EQ(boolValue(&yes), true);
    EXPECT_EQ(boolValue(&off), std::nullopt);
    EXPECT_EQ(boolValue(&two), true);
    EXPECT_EQ(boolValue(&f), false);
    const JSONValue zeroText("0"), noText("NO");
    EXPECT_EQ(boolValue(&zeroText), false);
    EXPECT_EQ(boolValue(&noText), false);
    EXPECT_EQ(boolValue(nullptr), std::nullopt);
    EXPECT_EQ(intValue(&str7), 7);
    EXPECT_EQ(intValue(&str75), std::nullopt);
    EXPECT_EQ(intValue(&num79), 7);
    EXPECT_EQ(intValue(&t), 1);
    EXPECT_EQ(intValue(&big), 9007199254740993LL);
    EXPECT_EQ(intValue(&huge), std::nullopt);
    const JSONValue negative(-7.9), padded(" 200000 "), overflow("9223372036854775808");
    EXPECT_EQ(intValue(&negative), -7);
    EXPECT_EQ(intValue(&padded), 200000);
    EXPECT_EQ(intValue(&overflow), std::nullopt);
    EXPECT_EQ(stringValue(&five), std::nullopt);
    EXPECT_EQ(stringValue(&spaces), "");
    EXPECT_EQ(stringValue(&nul), std::nullopt);
    EXPECT_EQ(stringValue(&obj), std::nullopt);
    EXPECT_EQ(doubleValue(&t), 1.0);
    EXPECT_EQ(doubleValue(&two), 2.0);
    const JSONValue half(" 0.5 "), hex("0x10"), exp("2.5e1"), junk("2.5x"), empty(""), inf("inf");
    EXPECT_EQ(doubleValue(&half), 0.5);
    EXPECT_EQ(doubleValue(&hex), 16.0);
    EXPECT_EQ(doubleValue(&exp), 25.0);
    EXPECT_EQ(doubleValue(&junk), std::nullopt);
    EXPECT_EQ(doubleValue(&empty), std::nullopt);
    EXPECT_TRUE(std::isinf(*doubleValue(&inf)));
    EXPECT_EQ(doubleValue(&obj), std::nullopt);
}

// A process whose locale writes decimals with a comma still reads "0.5" in config files.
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

    using namespace configvalue;
    const JSONValue half("0.5"), commaHalf("0,5"), cost("2.5");
    EXPECT_EQ(doubleValue(&half), 0.5);
    EXPECT_EQ(doubleValue(&commaHalf), std::nullopt);
    EXPECT_EQ(doubleValue(&cost), 2.5);

    TempDir files;
    ConfigFileAccess access;
    access.writeJSONValue(JSONObject{{"cost", 0.5}}, files.path() / "c.json");
    EXPECT_EQ(readFile(files.path() / "c.json"), "{\n  \"cost\" : 0.5\n}");
    EXPECT_EQ(access.readJSONObject(files.path() / "c.json", {}).find("cost")->doubleValue(), 0.5);

    std::setlocale(LC_NUMERIC, "C");
    ::unsetenv("LOCPATH");
}

}  // namespace
