#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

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

// Every name under folder with what it holds: a file's bytes and mode, a link's target, a folder.
std::map<std::string, std::string> treeOf(const fs::path& folder) {
    std::map<std::string, std::string> tree;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(e.path(), folder).string();
        if (e.is_symlink()) tree[name] = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_directory()) tree[name] = "<folder>";
        else tree[name] = std::to_string(modeOf(e.path())) + " " + readFile(e.path());
    }
    return tree;
}

// A disk that fills up: no file of this process grows past bytes (the signal ignored, so
// the write fails with EFBIG instead).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) : handler_(::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        struct rlimit small = previous_;
        small.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        ::signal(SIGXFSZ, handler_);
    }

private:
    struct rlimit previous_;
    sighandler_t handler_;
};

// The error's text, or "no error".
template <typename Call>
std::string errorOf(Call&& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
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
    std::optional<int> error;
    {
        FileSizeLimit limit(4096);
        try {
            fixedClock(5).writeText("{}", file);
        } catch (const std::system_error& e) {
            error = e.code().value();
        }
    }
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(readFile(file), original);
    EXPECT_TRUE(backupsIn(dir.path()).empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// A multi-file install whose last file cannot be written leaves every file as it was:
// no file replaced, no backup, no temporary file, no folder made.
TEST(ConfigFileAccess, WriteAllFailingOnItsLastFileChangesNothing) {
    const std::string large(64 * 1024, 'x');
    struct Case {
        const char* name;
        std::function<void(const fs::path& last)> setUp;
        std::string lastText;
        std::string expectedError;  // "" for a file-size failure naming the path
    };
    const Case cases[] = {
        {"disk full writing the new text", [](const fs::path& last) { writeFile(last, "{}"); }, large, ""},
        {"disk full backing up", [&](const fs::path& last) { writeFile(last, large); }, "{}", ""},
        {"read-only", [](const fs::path& last) {
             writeFile(last, "{}");
             ::chmod(last.c_str(), 0444);
         }, "{\"a\": 1}", "/last.json is read-only"},
        {"a folder in its place", [](const fs::path& last) { fs::create_directories(last / "x"); }, "{}",
         "/last.json: Is a directory"},
        {"a link into a missing folder", [](const fs::path& last) {
             fs::create_symlink("gone/last.json", last);
         }, "{}", "/last.json, whose folder does not exist."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path linked = dir.path() / "dots" / "linked.json";
        writeFile(dir.path() / "plain.json", "{\"mine\": true}\n");
        writeFile(linked, "linked");
        fs::create_symlink("dots/linked.json", dir.path() / "link.json");
        const fs::path last = dir.path() / "last.json";
        c.setUp(last);
        const auto before = treeOf(dir.path());

        std::string error;
        {
            FileSizeLimit limit(16 * 1024);
            error = errorOf([&] {
                fixedClock(9).writeAll({
                    {dir.path() / "new" / "deeper" / "made.json", "{}"},
                    {dir.path() / "plain.json", "{\"mine\": true, \"ours\": 1}\n"},
                    {dir.path() / "link.json", "ours", FileSecrecy::credentials},
                    {last, c.lastText},
                });
            });
        }
        if (c.expectedError.empty()) EXPECT_NE(error.find(last.string() + ": File too large"), std::string::npos) << error;
        else EXPECT_NE(error.find(c.expectedError), std::string::npos) << error;
        EXPECT_EQ(treeOf(dir.path()), before);
    }
}

// A file its owner made read-only, or another user's file this user may not write, is
// refused and never replaced; one that already holds the text is simply left.
TEST(ConfigFileAccess, ReadOnlyConfigurationIsRefused) {
    TempDir dir;
    const fs::path file = dir.path() / "conf.yaml";
    writeFile(file, "theirs: 1\n");
    ::chmod(file.c_str(), 0444);
    EXPECT_EQ(errorOf([&] { fixedClock(1).writeText("ours: 1\n", file); }), file.string() + " is read-only");
    EXPECT_EQ(errorOf([&] { fixedClock(1).writeText("theirs: 1\n", file); }), "no error");
    EXPECT_EQ(treeOf(dir.path()), (std::map<std::string, std::string>{{"conf.yaml", "292 theirs: 1\n"}}));
}

TEST(ConfigFileAccess, AnotherUsersFileIsRefusedOrKeptTheirs) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to give a file to another user";
    const uid_t nobody = 65534;
    TempDir dir;
    ::chmod(dir.path().c_str(), 0777);
    const fs::path file = dir.path() / "conf.json";
    writeFile(file, "{}");
    ::chmod(file.c_str(), 0644);

    // As another user, who may write in the folder but not the file.
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeEnds[0]);
        std::string error = ::setgid(nobody) == 0 && ::setuid(nobody) == 0
                                ? errorOf([&] { fixedClock(1).writeText("{\"a\": 1}", file); })
                                : "could not become nobody";
        (void)!::write(pipeEnds[1], error.data(), error.size());
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    std::string childError;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) childError.append(buffer, n);
    ::close(pipeEnds[0]);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(childError, file.string() + " is read-only");
    EXPECT_EQ(treeOf(dir.path()), (std::map<std::string, std::string>{{"conf.json", "420 {}"}}));

    // The superuser may replace it, and gives the new file and the backup back to its owner.
    ASSERT_EQ(::chown(file.c_str(), nobody, nobody), 0);
    fixedClock(2).writeText("{\"a\": 1}", file);
    for (const fs::path& written : {file, dir.path() / "conf.json.relayden-backup.2"}) {
        struct stat st;
        ASSERT_EQ(::stat(written.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, nobody) << written;
        EXPECT_EQ(st.st_gid, nobody) << written;
    }
    EXPECT_EQ(readFile(file), "{\"a\": 1}");
}

// Links resolved as the kernel does: a relative link in a folder reached through another
// link starts from the folder it is really in. The link stays a link, the backup sits
// beside the name the agent reads.
TEST(ConfigFileAccess, LinksAreFollowedAsTheKernelDoes) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // link -> target, made in order
        std::string written;                                    // the path the installer names
        std::string real;                                       // where the text must land
    };
    const Case cases[] = {
        {"relative link inside a linked folder",
         {{"home/.config", "../dots/config"}, {"dots/config/agent/conf.json", "../../shared/conf.json"}},
         "home/.config/agent/conf.json", "dots/shared/conf.json"},
        {"chain of links, absolute then relative",
         {{"home/.config", "@/dots/config"}, {"dots/config/agent/conf.json", "../next.json"},
          {"dots/config/next.json", "../shared/conf.json"}},
         "home/.config/agent/conf.json", "dots/shared/conf.json"},
        {"link through a linked folder inside its own target",
         {{"home/.config", "../dots/config"}, {"dots/config/agent", "../shared"},
          {"dots/shared/conf.json", "./../shared/./real.json"}},
         "home/.config/agent/conf.json", "dots/shared/real.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_directories(dir.path() / "home");
        fs::create_directories(dir.path() / "dots" / "config" / "agent");
        writeFile(dir.path() / c.real, "old");
        for (const auto& [link, target] : c.links) {
            const fs::path at = dir.path() / link;
            std::error_code ec;
            fs::remove_all(at, ec);
            fs::create_directories(at.parent_path());
            fs::create_symlink(target[0] == '@' ? (dir.path() / target.substr(2)).string() : target, at);
        }
        const auto links = [&] {
            std::map<std::string, std::string> found;
            for (const auto& [name, held] : treeOf(dir.path()))
                if (held.starts_with("-> ")) found[name] = held;
            return found;
        };
        const auto linksBefore = links();
        const fs::path written = dir.path() / c.written;
        fixedClock(3).writeText("new", written);
        EXPECT_EQ(readFile(dir.path() / c.real), "new");
        EXPECT_EQ(links(), linksBefore);
        EXPECT_EQ(readFile(fs::canonical(written.parent_path()) / "conf.json.relayden-backup.3"), "old");
        EXPECT_FALSE(fs::exists(dir.path() / "home" / "shared"));
        EXPECT_FALSE(fs::exists(dir.path() / "shared"));
    }
}

// A link to a file not made yet: the file is made where the link points when that folder
// exists; else the write is refused and nothing is made.
TEST(ConfigFileAccess, DanglingLink) {
    TempDir dir;
    fs::create_directories(dir.path() / "dots");
    fs::create_symlink("dots/conf.json", dir.path() / "conf.json");
    fixedClock(1).writeText("{}", dir.path() / "conf.json");
    EXPECT_EQ(readFile(dir.path() / "dots" / "conf.json"), "{}");
    EXPECT_TRUE(fs::is_symlink(dir.path() / "conf.json"));

    fs::create_symlink("gone/other.json", dir.path() / "other.json");
    const auto before = treeOf(dir.path());
    EXPECT_EQ(errorOf([&] { fixedClock(1).writeText("{}", dir.path() / "other.json"); }),
              (dir.path() / "other.json").string() + " is a link to " + (dir.path() / "gone" / "other.json").string() +
                  ", whose folder does not exist.");
    EXPECT_EQ(treeOf(dir.path()), before);
}

// Sixteen changes keep four backups: the file before the first change, and the three
// before the latest changes, whether the clock moves or not.
TEST(ConfigFileAccess, BackupsArePrunedToTheFirstAndTheLatest) {
    for (bool clockMoves : {false, true}) {
        SCOPED_TRACE(clockMoves ? "moving clock" : "still clock");
        TempDir dir;
        const fs::path file = dir.path() / "config.toml";
        writeFile(file, "v0");
        std::int64_t now = 1700000000000;
        ConfigFileAccess files([&] { return clockMoves ? now++ : now; });
        for (int i = 1; i <= 16; ++i) files.writeText("v" + std::to_string(i), file);
        std::vector<std::string> kept;
        for (const auto& name : backupsIn(dir.path())) kept.push_back(readFile(dir.path() / name));
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(kept, (std::vector<std::string>{"v0", "v13", "v14", "v15"}));
        EXPECT_EQ(readFile(file), "v16");
    }
}

// Installs into one file at the same moment (one millisecond for every backup name) all
// succeed; the file holds one of their texts, and the first backup the original.
TEST(ConfigFileAccess, ConcurrentInstallsIntoOneFileNeverFail) {
    TempDir dir;
    const fs::path file = dir.path() / "opencode.json";
    writeFile(file, "original");
    const ConfigFileAccess files = fixedClock(77);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 12; ++i) {
                try {
                    files.writeText("thread " + std::to_string(t) + " write " + std::to_string(i), file);
                } catch (const std::exception& e) {
                    ADD_FAILURE() << e.what();
                    ++failures;
                }
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(readFile(file).starts_with("thread "));
    files.writeText("last", file);
    const auto backups = backupsIn(dir.path());
    ASSERT_EQ(backups.size(), 4u);
    EXPECT_EQ(readFile(dir.path() / "opencode.json.relayden-backup.77"), "original");
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(e.path().filename().string().starts_with(".")) << "left behind: " << e.path();
}

// A process killed by the file-size limit while writing the backup (the signal not
// ignored) leaves no truncated file under a backup's name, and the original untouched.
TEST(ConfigFileAccess, BackupKilledMidWriteLeavesNoTruncatedBackup) {
    TempDir dir;
    const fs::path file = dir.path() / "conf.json";
    const std::string original = "{\"a\": \"" + std::string(8192, 'x') + "\"}";
    writeFile(file, original);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_DFL);
        struct rlimit small{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &small);
        try {
            fixedClock(5).writeText("{}", file);
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    EXPECT_EQ(readFile(file), original);
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(e.path().filename().string().starts_with("conf.json.relayden-backup")) << e.path();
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
