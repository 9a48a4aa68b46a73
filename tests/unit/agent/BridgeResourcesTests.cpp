// Finding the bridge script and runtime, and the bridge log, in temporary folders
// with a fake lookup command.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>

#include "agent/BridgeResources.h"
#include "model/RelaydenError.h"
#include "support/Regex.h"
#include "support/Text.h"
#include "testlib/TestSupport.h"

using namespace relayden;
using namespace relayden::BridgeResources;
using relayden::testing::readFile;
using relayden::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Creates any missing parent folders, replaces the file's content (ofstream truncates), then sets
// its mode. The default is owner read and write only, so a file is executable only when a caller
// passes executable.
void writeFile(const fs::path& path, const std::string& content, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << content;
    fs::permissions(path, perms);
}

// Owner read, write and execute. The runtime lookup takes a file as usable only when it carries
// the execute bit.
constexpr auto executable = fs::perms::owner_all;

// A lookup command answering from a table: "name=exit status:printed text".
fs::path fakeWhich(const fs::path& dir, const std::string& table) {
    // Builds a shell script with one case branch per table line. For example, "bun=0:/t/sys/bun"
    // becomes a branch that prints "/t/sys/bun" plus a line feed and exits with 0. Any name not in
    // the table falls through to the final "exit 1", which means not found.
    fs::path path = dir / "which";
    std::string script = "#!/bin/sh\ncase \"$1\" in\n";
    for (auto line : text::split(table, '\n')) {
        auto eq = line.find('='), colon = line.find(':');
        // The line is split at the first '=' and the first ':'. "bun=1:" gives status "1" and
        // empty output, so the command prints only a line feed and fails.
        std::string name(line.substr(0, eq)), status(line.substr(eq + 1, colon - eq - 1)), out(line.substr(colon + 1));
        // The printed text is placed inside single quotes, so table entries must not contain a
        // quote. The '%s\n' format always adds a line feed, and the lookup has to trim it.
        script += "  " + name + ") printf '%s\\n' '" + out + "'; exit " + status + ";;\n";
    }
    script += "esac\nexit 1\n";
    writeFile(path, script, executable);
    return path;
}

// The resources folder is created empty, and the fake lookup command knows no names. Nothing is
// found unless a test writes files or gives a table.
struct Lookup {
    TempDir dir;
    BridgeLocations locations;
    Lookup() {
        locations.resourcesDir = dir.path() / "share";
        locations.whichCommand = fakeWhich(dir.path(), "");
        fs::create_directories(*locations.resourcesDir);
    }
};

// Only invalidConfiguration errors return their description. Other RelaydenError cases return
// "other case", and no throw returns "no error". Exceptions of other types propagate and fail the
// test.
std::string configurationError(const std::function<void()>& f) {
    try {
        f();
    } catch (const RelaydenError& e) {
        return e.errorCase() == RelaydenError::Case::invalidConfiguration ? e.errorDescription() : "other case";
    }
    return "no error";
}

// The member initializer records the old directory before the constructor body changes it. The
// destructor restores it even when an expectation fails, so later tests do not run inside a
// temporary folder.
struct WorkingDirectory {
    fs::path saved = fs::current_path();
    explicit WorkingDirectory(const fs::path& p) { fs::current_path(p); }
    ~WorkingDirectory() { fs::current_path(saved); }
};

// The copy in resources wins even though working-directory fallback is on and a scripts/ copy
// exists in the current folder.
TEST(BridgeScriptLookup, ResourceFirst) {
    Lookup l;
    writeFile(*l.locations.resourcesDir / "cursor-sdk-local-agent-bridge.mjs", "");
    writeFile(l.dir.path() / "work/scripts/cursor-sdk-local-agent-bridge.mjs", "");
    l.locations.allowWorkingDirectory = true;
    WorkingDirectory cwd(l.dir.path() / "work");
    EXPECT_EQ(bridgeScriptURL(l.locations), *l.locations.resourcesDir / "cursor-sdk-local-agent-bridge.mjs");
}

// From the checkout root and from a subfolder of it, the lookup finds scripts/ beside or above the
// current folder. It does so only while allowWorkingDirectory is true.
TEST(BridgeScriptLookup, WorkingCopyFallbacksOnlyInABuildTree) {
    Lookup l;
    writeFile(l.dir.path() / "repo/scripts/cursor-sdk-local-agent-bridge.mjs", "");
    fs::create_directories(l.dir.path() / "repo/sub");
    {
        WorkingDirectory cwd(l.dir.path() / "repo");
        l.locations.allowWorkingDirectory = true;
        EXPECT_EQ(bridgeScriptURL(l.locations), l.dir.path() / "repo/scripts/cursor-sdk-local-agent-bridge.mjs");
    }
    {
        // allowWorkingDirectory is still true here, because it was set on l in the previous block
        // and l outlives that block.
        WorkingDirectory cwd(l.dir.path() / "repo/sub");
        EXPECT_EQ(bridgeScriptURL(l.locations), l.dir.path() / "repo/scripts/cursor-sdk-local-agent-bridge.mjs");
        // An installed build never runs a script that lies in the user's folder.
        l.locations.allowWorkingDirectory = false;
        EXPECT_EQ(configurationError([&] { bridgeScriptURL(l.locations); }),
                  "Cursor SDK bridge script is missing. Repackage Relayden or run from the repository checkout.");
    }
}

// The search order is: bundled bun, bundled node, system bun, system node. A system bun that is
// reported but cannot be used ends the search with an error instead of moving on to node.
TEST(BridgeRuntimeLookup, Table) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, bool>> resources;  // name, executable
        std::string whichTable;
        std::string expected;  // path relative to the temp folder, or "error: ..."
    };
    const Case cases[] = {
        {"bundled bun first", {{"bun", true}, {"node", true}}, "", "share/bun"},
        {"non-executable bun resource passed over", {{"bun", false}, {"node", true}}, "", "share/node"},
        {"a folder named bun is no runtime", {{"node", true}}, "", "share/node"},
        {"bundled node before a system bun", {{"node", true}}, "bun=0:@/sys/bun", "share/node"},
        {"system bun before system node", {}, "bun=0:@/sys/bun\nnode=0:@/sys/node", "sys/bun"},
        {"system node when bun is missing, trailing line feed trimmed", {}, "bun=1:\nnode=0:@/sys/node", "sys/node"},
        {"bun found but not executable: node not tried", {}, "bun=0:@/sys/plain\nnode=0:@/sys/node",
         "error: bun is installed but could not be used for the SDK bridge."},
        {"bun lookup prints nothing", {}, "bun=0:", "error: bun is installed but could not be used for the SDK bridge."},
        {"nothing anywhere", {}, "bun=1:\nnode=1:",
         "error: Relayden is missing its bundled SDK bridge runtime. Repackage the app with Bun or Node bundled."},
    };
    for (const auto& c : cases) {
        Lookup l;
        fs::path share = *l.locations.resourcesDir;
        // Cases that do not start with a bun resource get a folder named share/bun. Every such
        // case also checks that a directory is never taken as the runtime.
        if (c.resources.empty() || c.resources.front().first != "bun") fs::create_directories(share / "bun");
        for (const auto& [name, isExecutable] : c.resources) {
            writeFile(share / name, "#!/bin/sh\n", isExecutable ? executable : fs::perms::owner_read);
        }
        // The system runtimes exist in every case. Only the lookup table decides whether they are
        // reported. sys/plain is readable but not executable.
        writeFile(l.dir.path() / "sys/bun", "#!/bin/sh\n", executable);
        writeFile(l.dir.path() / "sys/node", "#!/bin/sh\n", executable);
        writeFile(l.dir.path() / "sys/plain", "", fs::perms::owner_read);
        // "@" stands for the temporary folder, so the fixed table text yields real paths:
        // "@/sys/bun" becomes "<temp>/sys/bun".
        l.locations.whichCommand =
            fakeWhich(l.dir.path(), text::replaceAll(c.whichTable, "@", l.dir.path().string()));
        std::string got;
        try {
            // A relative path drops the random temporary folder name, so "share/node" can match.
            // The error branch gives a comparable string, so one expected value covers both
            // outcomes.
            got = fs::relative(runtimeExecutable(l.locations), l.dir.path()).string();
        } catch (const RelaydenError& e) {
            got = "error: " + e.errorDescription();
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

// A lookup command that cannot be run throws std::system_error, not a configuration error, which
// keeps it apart from "runtime not found".
TEST(BridgeRuntimeLookup, MissingLookupCommandIsThrown) {
    Lookup l;
    l.locations.whichCommand = l.dir.path() / "no-such-which";
    EXPECT_THROW(runtimeExecutable(l.locations), std::system_error);
}

// The log folder is not created here, so bridgeLogHandle has to create it. file() is the log path
// the tests expect.
struct LogFolder {
    TempDir dir;
    BridgeLocations locations;
    LogFolder() { locations.logDirectory = dir.path() / "private"; }
    fs::path file() const { return locations.logDirectory / "sdk-bridge.log"; }
};

// The banner starts with a line feed, so it begins on a fresh line after earlier child output.
// Both lines end with a line feed.
TEST(BridgeLog, BannerFormat) {
    EXPECT_EQ(launchBanner(1769850307), "\n--- Cursor SDK bridge launch 2026-01-31 09:05:07 +0000 ---\n");
    EXPECT_EQ(exitLine(143), "Cursor SDK bridge exited with status 143\n");
}

TEST(BridgeLog, PrivateFolderAndFile) {
    LogFolder f;
    // The second argument is the size limit in bytes that the rotation test exercises.
    auto log = bridgeLogHandle(f.locations, 1'000'000);
    struct stat st{};
    ASSERT_EQ(stat(f.locations.logDirectory.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(f.file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A new log holds only the banner, which is UTC with a fixed +0000 offset.
    EXPECT_TRUE(text::regexSearch(R"(^\n--- Cursor SDK bridge launch \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000 ---\n$)",
                                  readFile(f.file())));
    // The descriptor is never inherited by children that are not given it.
    EXPECT_TRUE(fcntl(log->fd(), F_GETFD) & FD_CLOEXEC);
    log->close();
    // Once closed, the handle refuses writes and reports false instead of failing.
    EXPECT_FALSE(log->write("late"));
}

// An existing folder with a wider mode is narrowed to 0700 rather than rejected.
TEST(BridgeLog, OpenFolderIsMadePrivate) {
    LogFolder f;
    fs::create_directories(f.locations.logDirectory);
    chmod(f.locations.logDirectory.c_str(), 0755);
    bridgeLogHandle(f.locations, 1'000'000);
    struct stat st{};
    stat(f.locations.logDirectory.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A link in place of the log file throws, and the link target keeps its content. A linked log
// folder also throws.
TEST(BridgeLog, LinksAreNotFollowed) {
    LogFolder f;
    fs::create_directories(f.locations.logDirectory);
    writeFile(f.dir.path() / "elsewhere", "precious");
    fs::create_symlink(f.dir.path() / "elsewhere", f.file());
    EXPECT_THROW(bridgeLogHandle(f.locations, 1'000'000), std::system_error);
    EXPECT_EQ(readFile(f.dir.path() / "elsewhere"), "precious");

    LogFolder g;
    fs::create_directories(g.dir.path() / "real");
    fs::create_directory_symlink(g.dir.path() / "real", g.locations.logDirectory);
    EXPECT_THROW(bridgeLogHandle(g.locations, 1'000'000), std::system_error);
}

// With a limit of 1'000'000, a file of exactly that size is kept and appended to. One byte more
// and the log starts over with just the banner, under 100 bytes. Rotation therefore happens only
// when the size exceeds the limit.
TEST(BridgeLog, RotationAtOneMillionAndOneBytes) {
    for (std::size_t size : {1'000'000u, 1'000'001u}) {
        LogFolder f;
        fs::create_directories(f.locations.logDirectory);
        chmod(f.locations.logDirectory.c_str(), 0700);
        writeFile(f.file(), std::string(size, 'x'));
        bridgeLogHandle(f.locations, 1'000'000)->close();
        std::string content = readFile(f.file());
        if (size == 1'000'000u) {
            EXPECT_EQ(content.substr(0, size), std::string(size, 'x'));
            EXPECT_TRUE(text::startsWith(content.substr(size), "\n--- Cursor SDK bridge launch "));
        } else {
            EXPECT_TRUE(text::startsWith(content, "\n--- Cursor SDK bridge launch ")) << content.size();
            EXPECT_LT(content.size(), 100u);
        }
    }
}

TEST(BridgeLog, TwoLaunchesTwoBanners) {
    LogFolder f;
    auto first = bridgeLogHandle(f.locations, 1'000'000);
    first->write("child output\n");
    first->close();
    bridgeLogHandle(f.locations, 1'000'000)->close();
    auto content = readFile(f.file());
    // The first banner's dashes sit at offset 1, after its leading line feed. Searching from 5 can
    // only find the second banner.
    auto second = content.find("--- Cursor SDK bridge launch", 5);
    ASSERT_NE(second, std::string::npos);
    // The second launch appends: the child output is followed directly by the next banner's
    // leading line feed.
    EXPECT_NE(content.find("child output\n\n--- Cursor SDK bridge launch"), std::string::npos);
}

// lstat does not follow links, so the default folder must itself be a directory owned by the
// effective user with no group or other bits.
TEST(BridgeLog, PrivateLogDirectoryIsPerUser) {
    fs::path dir = privateLogDirectory();
    struct stat st{};
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 077, 0u);
}

// Run from the build tree, the resources folder is the source scripts/ folder, working-directory
// lookup is allowed, and the log goes to the default private folder.
TEST(BridgeLocations, TheTestProgramRunsFromItsBuildTree) {
    auto locations = BridgeLocations::forThisProcess();
    ASSERT_TRUE(locations.resourcesDir.has_value());
    EXPECT_EQ(*locations.resourcesDir, relayden::testing::sourceDir() / "scripts");
    EXPECT_TRUE(fs::exists(bridgeScriptURL(locations)));
    EXPECT_TRUE(locations.allowWorkingDirectory);
    EXPECT_EQ(locations.logDirectory, privateLogDirectory());
}

}  // namespace

namespace {

// The first name tried is TMPDIR/relayden-<euid>. When it is already taken, the function must
// choose a new name with that prefix plus "-" in the same folder, private to this user, where the
// log can open.
TEST(BridgeLog, APredictableFolderTakenFirstGivesWayToAFreshPrivateOne) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& taken, const fs::path& tmp)> takeOver;
    };
    const Case cases[] = {
        {"another user's folder",
         [](const fs::path& taken, const fs::path&) {
             fs::create_directory(taken);
             // The folder is given to another uid and opened to everyone. It exists but is neither
             // owned by the test user nor private.
             ASSERT_EQ(chown(taken.c_str(), 65534, 65534), 0);
             chmod(taken.c_str(), 0777);
         }},
        {"a link to a folder of its choice",
         [](const fs::path& taken, const fs::path& tmp) {
             fs::create_directory(tmp / "theirs");
             fs::create_directory_symlink(tmp / "theirs", taken);
         }},
        {"a plain file", [](const fs::path& taken, const fs::path&) { writeFile(taken, "x"); }},
    };
    for (const auto& c : cases) {
        if (geteuid() != 0 && std::string(c.name) == "another user's folder") continue;  // chown needs root
        relayden::testing::TempDir tmp;
        Environment environment{{"TMPDIR", tmp.path().string()}};
        // This is the exact name privateLogDirectory would try first, so each takeOver occupies it
        // beforehand.
        fs::path taken = tmp.path() / ("relayden-" + std::to_string(geteuid()));
        c.takeOver(taken, tmp.path());
        fs::path dir = privateLogDirectory(environment);
        EXPECT_EQ(dir.parent_path(), tmp.path()) << c.name;
        EXPECT_TRUE(text::startsWith(dir.filename().string(), taken.filename().string() + "-")) << c.name;
        struct stat st {};
        ASSERT_EQ(lstat(dir.c_str(), &st), 0) << c.name;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.name;
        EXPECT_EQ(st.st_uid, geteuid()) << c.name;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << c.name;
        // The log opens there.
        BridgeLocations locations;
        locations.logDirectory = dir;
        bridgeLogHandle(locations, 1'000'000)->close();
        EXPECT_TRUE(fs::is_regular_file(dir / BridgeLocations::logFileName)) << c.name;
    }
}

}  // namespace
