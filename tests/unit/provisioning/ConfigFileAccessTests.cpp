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
#include <utility>

#include "model/RelaydenError.h"
#include "provisioning/ConfigFileAccess.h"
#include "provisioning/JSONCFiles.h"
#include "support/LooseJSON.h"
#include "support/Text.h"
#include "testlib/TestSupport.h"
#include "unit/provisioning/ProvisioningTestSupport.h"

using namespace relayden;
using relayden::testing::readFile;
using relayden::testing::FileSizeLimit;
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
        const std::string name = e.path().lexically_relative(folder).string();
        if (e.is_symlink()) tree[name] = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_directory()) tree[name] = "<folder>";
        else tree[name] = std::to_string(modeOf(e.path())) + " " + readFile(e.path());
    }
    return tree;
}

// One file written the way every install writes its files.
void writeOne(const ConfigFileAccess& files, std::string_view text, const fs::path& file,
              FileSecrecy secrecy = FileSecrecy::ordinary) {
    files.writeAll({{file, std::string(text), secrecy}});
}

// "v<i>", appended: g++ 12 takes "v" + std::to_string(i) inlined here for an overlapping copy (-Wrestrict).
std::string version(int i) { return std::string("v").append(std::to_string(i)); }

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

TEST(ConfigFileAccess, BackupsOnlyWhenBytesChangeAndNumbered) {
    TempDir dir;
    fs::path file = dir.path() / "opencode.json";
    writeFile(file, "one");
    ConfigFileAccess files = fixedClock(1700000000123);

    writeOne(files, "one", file);
    EXPECT_TRUE(backupsIn(dir.path()).empty());
    EXPECT_EQ(readFile(file), "one");

    writeOne(files, "two", file);
    writeOne(files, "three", file);
    writeOne(files, "four", file);
    // The first is the original, under a name of its own; the others carry the clock.
    EXPECT_EQ(backupsIn(dir.path()),
              (std::vector<std::string>{"opencode.json.relayden-backup.1700000000123",
                                        "opencode.json.relayden-backup.1700000000123.2",
                                        "opencode.json.relayden-backup.original"}));
    EXPECT_EQ(readFile(dir.path() / "opencode.json.relayden-backup.original"), "one");
    EXPECT_EQ(readFile(dir.path() / "opencode.json.relayden-backup.1700000000123"), "two");
    EXPECT_EQ(readFile(dir.path() / "opencode.json.relayden-backup.1700000000123.2"), "three");
    EXPECT_EQ(readFile(file), "four");
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4);
}

TEST(ConfigFileAccess, ReplacedFileAndBackupKeepTheMode) {
    TempDir dir;
    fs::path file = dir.path() / "secrets.json";
    writeFile(file, "{}");
    ::chmod(file.c_str(), 0600);
    writeOne(fixedClock(1), "{\"k\": 1}", file);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(dir.path() / "secrets.json.relayden-backup.original"), 0600u);

    fs::path shared = dir.path() / "shared.json";
    writeFile(shared, "{}");
    ::chmod(shared.c_str(), 0640);
    writeOne(fixedClock(1), "{\"k\": 1}", shared, FileSecrecy::credentials);
    EXPECT_EQ(modeOf(shared), 0640u);
}

TEST(ConfigFileAccess, NewCredentialFilesAndFoldersArePrivate) {
    TempDir dir;
    fs::path file = dir.path() / "made" / "here" / "models.json";
    writeOne(ConfigFileAccess(), "{}", file, FileSecrecy::credentials);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(dir.path() / "made"), 0700u);
    EXPECT_EQ(modeOf(dir.path() / "made" / "here"), 0700u);

    mode_t old = ::umask(022);
    fs::path plain = dir.path() / "plain" / "settings.json";
    writeOne(ConfigFileAccess(), "{}", plain);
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

    writeOne(fixedClock(5), "new", link);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "../dotfiles/opencode.json");
    EXPECT_EQ(readFile(real), "new");
    EXPECT_EQ(modeOf(real), 0600u);
    // The backup sits beside the name the agent reads, not in the dotfile tree.
    EXPECT_EQ(readFile(dir.path() / "config" / "opencode.json.relayden-backup.original"), "old");
    EXPECT_EQ(backupsIn(real.parent_path()).size(), 0u);
}

TEST(ConfigFileAccess, UnreadableTargetIsNotReplaced) {
    TempDir dir;
    fs::path file = dir.path() / "taken.json";
    fs::create_directories(file / "inside");
    EXPECT_THROW(writeOne(ConfigFileAccess(), "x", file), std::system_error);
    EXPECT_TRUE(fs::is_directory(file / "inside"));
    EXPECT_TRUE(backupsIn(dir.path()).empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// A byte-order mark is read past and written back, with and without comments, and the
// backup holds the file as it was, mark and all.
TEST(ConfigFileAccess, ByteOrderMarkIsKeptWithAndWithoutComments) {
    const std::string bom = "\xEF\xBB\xBF";
    for (bool withMark : {false, true}) {
        for (bool withComments : {false, true}) {
            SCOPED_TRACE(std::string(withMark ? "mark" : "no mark") + (withComments ? ", comments" : ""));
            TempDir dir;
            const fs::path file = dir.path() / "conf.json";
            const std::string body = withComments ? "{\n  // mine\n  \"a\": 1 /* one */\n}\n" : "{\"a\": 1}\n";
            writeFile(file, (withMark ? bom : "") + body);
            EXPECT_EQ(ConfigFileAccess::readTextOrEmpty(file), body);
            EXPECT_EQ(ConfigFileAccess::readText(file), body);
            const ConfigFileAccess access = fixedClock(5);
            auto install = [&] {
                JSONCDocument document = openJSONCFile(file);
                EXPECT_EQ(document.value().get("a")->integerValue(), 1);
                document.set({"b"}, 2);
                std::vector<PlannedWrite> writes;
                addWriteIfChanged(writes, document);
                access.writeAll(writes);
            };
            install();
            const std::string written = readFile(file);
            EXPECT_EQ(written.starts_with(bom), withMark) << written;
            EXPECT_EQ(written.find(bom, 1), std::string::npos) << written;
            EXPECT_EQ(*readJSONCFile(file), JSONValue(JSONObject{{"a", 1}, {"b", 2}}));
            if (withComments) {
                EXPECT_NE(written.find("// mine"), std::string::npos) << written;
            }
            EXPECT_EQ(readFile(dir.path() / "conf.json.relayden-backup.original"), (withMark ? bom : "") + body);
            // The same content again: equal bytes, no second backup.
            install();
            EXPECT_EQ(readFile(file), written);
            EXPECT_EQ(backupsIn(dir.path()).size(), 1u);
        }
    }
}

// A pipe (or any file that is not a regular file) is refused at once, never waited on,
// by every reader an install or a status uses; a folder is a file-system error.
TEST(ConfigFileAccess, PipeIsRefusedWithoutBlocking) {
    TempDir dir;
    const fs::path pipe = dir.path() / "conf.json";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string refusal = "Could not read " + pipe.string() + ": it is not a regular file.";
    EXPECT_EQ(errorOf([&] { openJSONCFile(pipe); }), refusal);
    EXPECT_EQ(errorOf([&] { ConfigFileAccess::readText(pipe); }), refusal);
    EXPECT_EQ(errorOf([&] { writeOne(ConfigFileAccess(), "{}", pipe); }), refusal);
    EXPECT_EQ(errorOf([&] { ConfigFileAccess::readTextForStatus(pipe); }), pipe.string() + ": it is not a regular file");
    EXPECT_THROW(readJSONCFile(pipe, EmptyJSONFile::likeNoFile), ConfigUnreadable);
    EXPECT_EQ(ConfigFileAccess::readTextOrEmpty(pipe), "");
    struct stat st;
    ASSERT_EQ(::lstat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(backupsIn(dir.path()).empty());

    fs::create_directories(dir.path() / "folder.json");
    EXPECT_THROW(ConfigFileAccess::readText(dir.path() / "folder.json"), std::system_error);
    EXPECT_THROW(openJSONCFile(dir.path() / "folder.json"), std::system_error);
}

TEST(ConfigFileAccess, TextThatIsNotUTF8IsRefused) {
    TempDir dir;
    const fs::path file = dir.path() / "config.toml";
    writeFile(file, "model = \"\xff\xfe\"\n");
    try {
        ConfigFileAccess::readText(file);
        ADD_FAILURE() << "read";
    } catch (const RelaydenError& e) {
        EXPECT_EQ(std::string(e.what()), "Could not read " + file.string() + ": it is not UTF-8 text.");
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
            writeOne(fixedClock(5), "{}", file);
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
    EXPECT_EQ(errorOf([&] { writeOne(fixedClock(1), "ours: 1\n", file); }), file.string() + " is read-only");
    EXPECT_EQ(errorOf([&] { writeOne(fixedClock(1), "theirs: 1\n", file); }), "no error");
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
                                ? errorOf([&] { writeOne(fixedClock(1), "{\"a\": 1}", file); })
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
    writeOne(fixedClock(2), "{\"a\": 1}", file);
    for (const fs::path& written : {file, dir.path() / "conf.json.relayden-backup.original"}) {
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
        writeOne(fixedClock(3), "new", written);
        EXPECT_EQ(readFile(dir.path() / c.real), "new");
        EXPECT_EQ(links(), linksBefore);
        EXPECT_EQ(readFile(fs::canonical(written.parent_path()) / "conf.json.relayden-backup.original"), "old");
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
    writeOne(fixedClock(1), "{}", dir.path() / "conf.json");
    EXPECT_EQ(readFile(dir.path() / "dots" / "conf.json"), "{}");
    EXPECT_TRUE(fs::is_symlink(dir.path() / "conf.json"));

    fs::create_symlink("gone/other.json", dir.path() / "other.json");
    const auto before = treeOf(dir.path());
    EXPECT_EQ(errorOf([&] { writeOne(fixedClock(1), "{}", dir.path() / "other.json"); }),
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
        for (int i = 1; i <= 16; ++i) writeOne(files, version(i), file);
        std::vector<std::string> kept;
        for (const auto& name : backupsIn(dir.path())) kept.push_back(readFile(dir.path() / name));
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(kept, (std::vector<std::string>{"v0", "v13", "v14", "v15"}));
        EXPECT_EQ(readFile(file), "v16");
    }
}

// Installs into one file at the same moment (one millisecond for every backup name) all
// succeed: one changes the file, the others see that change and are made again from it.
// The file holds the change once, and the backup named original holds the original.
TEST(ConfigFileAccess, ConcurrentInstallsIntoOneFileNeverFail) {
    TempDir dir;
    const fs::path file = dir.path() / "opencode.json";
    writeFile(file, "original\n");
    const ConfigFileAccess files = fixedClock(77);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 12; ++i) {
                try {
                    ConfigFileAccess::installRetryingChanges([&] {
                        std::string text = ConfigFileAccess::readText(file);
                        std::string edited = text.ends_with("ours\n") ? text : text + "ours\n";
                        files.writeAll({{file, std::move(edited), FileSecrecy::ordinary, std::move(text)}});
                    });
                } catch (const std::exception& e) {
                    ADD_FAILURE() << e.what();
                    ++failures;
                }
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(readFile(file), "original\nours\n");
    EXPECT_EQ(backupsIn(dir.path()), (std::vector<std::string>{"opencode.json.relayden-backup.original"}));
    EXPECT_EQ(readFile(dir.path() / "opencode.json.relayden-backup.original"), "original\n");
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(e.path().filename().string().starts_with(".")) << "left behind: " << e.path();
}

// A clock that was ahead at the first change and set right later: the original keeps
// its own name, which no clock orders, through every later change.
TEST(ConfigFileAccess, AClockAheadAtTheFirstChangeNeverCostsTheOriginal) {
    TempDir dir;
    const fs::path file = dir.path() / "config.toml";
    writeFile(file, "v0");
    std::int64_t now = 1700000000000;
    bool first = true;
    ConfigFileAccess files([&] {
        if (std::exchange(first, false)) return now + 10'500;
        return now += 1'000;
    });
    for (int i = 1; i <= 16; ++i) writeOne(files, version(i), file);
    std::vector<std::string> kept;
    for (const auto& name : backupsIn(dir.path())) kept.push_back(readFile(dir.path() / name));
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"v0", "v13", "v14", "v15"}));
    EXPECT_EQ(readFile(dir.path() / "config.toml.relayden-backup.original"), "v0");
}

// One settings file under several names (editors and a dotfiles folder, hard-linked) is
// written in place once its backup is on disk: every name shows the new text, the file
// keeps its mode, and it stays one file.
TEST(ConfigFileAccess, HardLinkedFileStaysOneFile) {
    TempDir dir;
    const fs::path dots = dir.path() / "dots" / "settings.json";
    const fs::path file = dir.path() / "Code" / "User" / "settings.json";
    writeFile(dots, "{\"old\": 1}");
    ::chmod(dots.c_str(), 0640);
    fs::create_directories(file.parent_path());
    fs::create_hard_link(dots, file);
    const auto inode = [](const fs::path& path) {
        struct stat st;
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        return st.st_ino;
    };
    const auto shared = inode(dots);

    writeOne(fixedClock(3), "{\"new\": 2}", file);
    EXPECT_EQ(readFile(file), "{\"new\": 2}");
    EXPECT_EQ(readFile(dots), "{\"new\": 2}");
    EXPECT_EQ(inode(file), shared);
    EXPECT_EQ(fs::hard_link_count(file), 2u);
    EXPECT_EQ(modeOf(file), 0640u);
    EXPECT_EQ(treeOf(dir.path() / "Code" / "User"),
              (std::map<std::string, std::string>{{"settings.json", "416 {\"new\": 2}"},
                                                  {"settings.json.relayden-backup.original", "416 {\"old\": 1}"}}));
    EXPECT_EQ(treeOf(dir.path() / "dots"), (std::map<std::string, std::string>{{"settings.json", "416 {\"new\": 2}"}}));
}

// Another program writes files of an install after the install read them. Written before
// the install starts writing: refused at once. Written while it writes: the install stops
// before replacing that file, every file already written (one of them in place) is put
// back, and what the other program wrote stays.
TEST(ConfigFileAccess, AFileChangedAfterItWasReadIsNeverReplaced) {
    TempDir dir;
    const fs::path plain = dir.path() / "plain.json", hard = dir.path() / "hard.json",
                   shared = dir.path() / "dots" / "shared.json", last = dir.path() / "last.json";
    writeFile(plain, "{}");
    writeFile(shared, "shared");
    fs::create_hard_link(shared, hard);
    writeFile(last, "mine");
    const std::vector<PlannedWrite> writes{{plain, "{\"ours\": 1}", FileSecrecy::ordinary, "{}"},
                                           {hard, "shared and ours", FileSecrecy::ordinary, "shared"},
                                           {last, "mine and ours", FileSecrecy::ordinary, "mine"}};
    const std::string changed = last.string() +
                                " kept changing while Relayden edited it (another program is writing it), so it was "
                                "left as that program wrote it. Install again when it is done.";

    writeFile(last, "theirs");
    auto before = treeOf(dir.path());
    EXPECT_EQ(errorOf([&] { fixedClock(9).writeAll(writes); }), changed);
    EXPECT_EQ(treeOf(dir.path()), before);

    // The clock is read after every file was checked and before the first is written.
    writeFile(last, "mine");
    before = treeOf(dir.path());
    ConfigFileAccess whileWriting([&] {
        writeFile(last, "theirs again");
        return 9;
    });
    EXPECT_EQ(errorOf([&] { whileWriting.writeAll(writes); }), changed);
    before["last.json"] = before["last.json"].substr(0, 4) + "theirs again";
    EXPECT_EQ(treeOf(dir.path()), before);
    EXPECT_EQ(fs::hard_link_count(hard), 2u);

    // A file made after the install found none is not replaced either.
    const fs::path made = dir.path() / "made.json";
    ConfigFileAccess whileMaking([&] {
        writeFile(made, "theirs");
        return 9;
    });
    EXPECT_EQ(errorOf([&] { whileMaking.writeAll({{made, "ours", FileSecrecy::ordinary, ""}}); }).substr(0, made.string().size()),
              made.string());
    EXPECT_EQ(readFile(made), "theirs");
}

// A file another program truncates and writes again may be read half-written: a refusal of
// that half is no refusal of the file, and the install is made again from what the file
// holds then. A file that changes at every attempt is said to keep changing; one that does
// not change is refused as it is.
TEST(ConfigFileAccess, TextCaughtHalfWrittenIsReadAgain) {
    struct Case {
        const char* name;
        int writesAfterRead;  // attempts after whose read the other program writes again
        bool finishes;        // its write is whole, else another half
        int attempts;
        std::string error;    // "@" stands for the file
    };
    const Case cases[] = {
        {"finished after the first read", 1, true, 2, "no error"},
        {"written again after every read", 3, false, 3,
         "@ kept changing while Relayden edited it (another program is writing it), so it was left as that program "
         "wrote it. Install again when it is done."},
        {"broken and left so", 0, false, 1, "@: line 1, column "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir.path() / "opencode.json";
        writeFile(file, "{\"theme\": \"da");
        int attempts = 0;
        const std::string error = errorOf([&] {
            ConfigFileAccess::installRetryingChanges([&] {
                ++attempts;
                std::string text = ConfigFileAccess::readText(file);
                // The other program goes on writing after our read: to its end, or another half.
                if (attempts <= c.writesAfterRead)
                    writeFile(file, c.finishes ? "{\"theme\": \"dark\"}" : "{\"theme\": \"d" + std::to_string(attempts));
                JSONCDocument document(std::move(text), file);
            });
        });
        const std::string expected = relayden::text::replaceAll(c.error, "@", file.string());
        EXPECT_EQ(error.substr(0, expected.size()), expected);
        EXPECT_EQ(attempts, c.attempts);
    }
}

// A circle of links where a folder or the file belongs, and a folder that is a link to
// nothing, are said as such; nothing is made.
TEST(ConfigFileAccess, LinkCirclesAndLinksToNothingAreSaid) {
    struct Case {
        const char* name;
        std::string link, target, file;
        std::string expected;  // "@" stands for the folder
    };
    const Case cases[] = {
        {"a folder", "opencode", "opencode", "opencode/opencode.json", "@/opencode: Too many levels of symbolic links"},
        {"the file", "opencode.json", "opencode.json", "opencode.json", "@/opencode.json: Too many levels of symbolic links"},
        {"a folder linked to nothing", "opencode", "gone", "opencode/opencode.json",
         "@/opencode is a link to gone, which does not exist."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_symlink(c.target, dir.path() / c.link);
        const auto before = treeOf(dir.path());
        EXPECT_EQ(errorOf([&] { writeOne(fixedClock(1), "{}", dir.path() / c.file); }),
                  relayden::text::replaceAll(c.expected, "@", dir.path().string()));
        EXPECT_EQ(treeOf(dir.path()), before);
    }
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
            writeOne(fixedClock(5), "{}", file);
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

    // A new file is written whole: pretty, keys sorted, "/" bare, decimals with a point.
    TempDir files;
    const fs::path file = files.path() / "c.json";
    JSONCDocument document = openJSONCFile(file);
    document.set({"url"}, "http://h/v1");
    document.set({"cost"}, 0.5);
    std::vector<PlannedWrite> writes;
    addWriteIfChanged(writes, document);
    ConfigFileAccess().writeAll(writes);
    EXPECT_EQ(readFile(file), "{\n  \"cost\" : 0.5,\n  \"url\" : \"http://h/v1\"\n}");
    EXPECT_EQ(readJSONCFile(file)->get("cost")->doubleValue(), 0.5);
    JSONCDocument edited = openJSONCFile(file);
    edited.set({"cost"}, 2.5);
    EXPECT_EQ(edited.verifiedText(), "{\n  \"cost\" : 2.5,\n  \"url\" : \"http://h/v1\"\n}");

    std::setlocale(LC_NUMERIC, "C");
    ::unsetenv("LOCPATH");
}

}  // namespace
