// The environment value, the XDG folders derived from it, the application's
// resource folders and whole-file reads and atomic replacement, on real files in
// temporary folders.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "support/AtomicFile.h"
#include "support/Environment.h"
#include "support/ResourceFolders.h"
#include "support/XDGFolders.h"
#include "testlib/TestSupport.h"

using namespace relayden;
using relayden::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// The parent folders are created first, so a file can be placed in a root that does not exist yet.
// The default content "x" makes a non-empty file, and passing "" gives the empty file that the
// read test needs.
void touch(const fs::path& path, const std::string& content = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << content;
}

// The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the file-type
// bits, so a regular file with `st_mode` 0100644 gives 0644. If `stat` fails, a test failure is
// recorded and the zeroed struct yields 0.
mode_t modeOf(const fs::path& path) {
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

}  // namespace

// `get` tells a variable set to "" apart from a missing one, but `value` turns both into "", so
// code that must tell them apart has to use `get` or `contains`.
TEST(Environment, SetButEmptyDiffersFromUnset) {
    Environment env({{"EMPTY", ""}, {"FULL", "v"}});
    EXPECT_EQ(env.get("EMPTY"), std::optional<std::string_view>(""));
    EXPECT_EQ(env.get("FULL"), std::optional<std::string_view>("v"));
    EXPECT_EQ(env.get("MISSING"), std::nullopt);
    EXPECT_TRUE(env.contains("EMPTY"));
    EXPECT_FALSE(env.contains("MISSING"));
    EXPECT_EQ(env.value("MISSING"), "");
}

TEST(Environment, ProcessSnapshotKeepsEmptyValuesAndEqualsSigns) {
    ::setenv("RELAYDEN_TEST_EMPTY_VARIABLE", "", 1);
    ::setenv("RELAYDEN_TEST_EQUALS_VARIABLE", "a=b=c", 1);
    // The snapshot is taken while both variables are set and checked after they are removed, so
    // the values can come only from the copy. "a=b=c" coming back whole shows that each entry is
    // split at its first '=' only.
    Environment env = Environment::fromProcess();
    ::unsetenv("RELAYDEN_TEST_EMPTY_VARIABLE");
    ::unsetenv("RELAYDEN_TEST_EQUALS_VARIABLE");
    EXPECT_EQ(env.get("RELAYDEN_TEST_EMPTY_VARIABLE"), std::optional<std::string_view>(""));
    EXPECT_EQ(env.value("RELAYDEN_TEST_EQUALS_VARIABLE"), "a=b=c");
    EXPECT_FALSE(env.contains("RELAYDEN_TEST_NEVER_SET_VARIABLE"));
}

// XDG_CONFIG_HOME is taken only when it is an absolute path. Unset, empty, relative and
// "~"-prefixed values all fall back to HOME plus ".config".
TEST(XDGFolders, ConfigHomeTable) {
    struct Case {
        std::optional<std::string> home, configHome;
        std::string expected;
    };
    const Case cases[] = {
        {"/home/u", std::nullopt, "/home/u/.config"},
        {"/home/u", "", "/home/u/.config"},
        {"/home/u", "/cfg", "/cfg"},
        {"/home/u", "relative/cfg", "/home/u/.config"},
        {"/home/u", "~/cfg", "/home/u/.config"},
    };
    for (const auto& c : cases) {
        Environment env;
        if (c.home) env.set("HOME", *c.home);
        if (c.configHome) env.set("XDG_CONFIG_HOME", *c.configHome);
        EXPECT_EQ(XDGFolders::configHome(env), fs::path(c.expected)) << c.configHome.value_or("(unset)");
    }
}

// An empty environment gives the password-database home. The test skips when that is empty, and
// then checks that a relative or empty HOME is treated exactly as if it were unset.
TEST(XDGFolders, RelativeOrMissingHomeFallsBackToThePasswordDatabase) {
    fs::path fromDatabase = XDGFolders::homeDirectory(Environment());
    if (fromDatabase.empty()) GTEST_SKIP() << "no home folder in the password database";
    EXPECT_TRUE(fromDatabase.is_absolute());
    EXPECT_EQ(XDGFolders::homeDirectory(Environment({{"HOME", "relative"}})), fromDatabase);
    EXPECT_EQ(XDGFolders::homeDirectory(Environment({{"HOME", ""}})), fromDatabase);
}

// Relative and empty entries of XDG_DATA_DIRS are dropped one by one, and the rest keep their
// order. The defaults apply only when nothing absolute is left: "/opt/share::relative:/usr/share"
// keeps two entries.
TEST(XDGFolders, DataDirectoriesTable) {
    struct Case {
        std::optional<std::string> value;
        std::vector<fs::path> expected;
    };
    const Case cases[] = {
        {std::nullopt, {"/usr/local/share", "/usr/share"}},
        {"", {"/usr/local/share", "/usr/share"}},
        {"relative:also/relative", {"/usr/local/share", "/usr/share"}},
        {"/opt/share::relative:/usr/share", {"/opt/share", "/usr/share"}},
    };
    for (const auto& c : cases) {
        Environment env;
        if (c.value) env.set("XDG_DATA_DIRS", *c.value);
        EXPECT_EQ(XDGFolders::dataDirectories(env), c.expected) << c.value.value_or("(unset)");
    }
}

// The roots are normalised, so a trailing "/" and a "./" segment vanish, and a repeat is kept only
// once. An empty executable folder adds no root of its own.
TEST(ResourceFolders, RootsInOrderWithoutDotSegmentsOrRepeats) {
    Environment env({{"XDG_DATA_DIRS", "/prefix/share:/prefix/share/:/other/./share"}});
    EXPECT_EQ(ResourceFolders::searchRoots("/prefix/bin", env),
              (std::vector<fs::path>{"/prefix/bin", "/prefix/share/relayden", "/other/share/relayden"}));
    EXPECT_EQ(ResourceFolders::searchRoots("", env),
              (std::vector<fs::path>{"/prefix/share/relayden", "/other/share/relayden"}));
}

TEST(ResourceFolders, FirstFileWinsAndFoldersAreSkipped) {
    TempDir dir;
    fs::path bin = dir.path() / "bin", data = dir.path() / "data";
    Environment env({{"XDG_DATA_DIRS", data.string()}});
    auto roots = ResourceFolders::searchRoots(bin, env);
    // Only `bin` exists at first, so `find` has to pass over roots that are missing without
    // failing.
    fs::create_directories(bin);

    EXPECT_EQ(ResourceFolders::find("Thing.json", roots), std::nullopt);
    touch(data / "relayden" / "Thing.json");
    EXPECT_EQ(ResourceFolders::find("Thing.json", roots), data / "relayden" / "Thing.json");
    // The file under the executable folder's sibling `share/relayden` wins over the data-folder
    // copy, so that root comes before the XDG data folders in `roots`.
    touch(dir.path() / "share" / "relayden" / "Thing.json");
    EXPECT_EQ(ResourceFolders::find("Thing.json", roots), dir.path() / "share" / "relayden" / "Thing.json");
    // A folder named like the file is passed over; a link to a file counts.
    fs::create_directories(bin / "Thing.json");
    // A folder with the file's name in `bin` does not stop the search, and the next root's file is
    // returned.
    EXPECT_EQ(ResourceFolders::find("Thing.json", roots), dir.path() / "share" / "relayden" / "Thing.json");
    fs::remove(bin / "Thing.json");
    fs::create_symlink(data / "relayden" / "Thing.json", bin / "Thing.json");
    // The symbolic link is returned as it stands, as `bin / "Thing.json"`, and not as the file it
    // points to.
    EXPECT_EQ(ResourceFolders::find("Thing.json", roots), bin / "Thing.json");
    // A dangling link is nothing.
    fs::remove(bin / "Thing.json");
    fs::create_symlink(dir.path() / "gone", bin / "Thing.json");
    // A link to a missing target counts as absent, and the search goes on to the next root.
    EXPECT_EQ(ResourceFolders::find("Thing.json", roots), dir.path() / "share" / "relayden" / "Thing.json");
    // An empty name finds nothing, even though every root joined with "" would name an existing
    // folder.
    EXPECT_EQ(ResourceFolders::find("", roots), std::nullopt);
}

TEST(ResourceFolders, ThisProcessStartsWithItsOwnFolder) {
    auto roots = ResourceFolders::defaultSearchRoots();
    ASSERT_FALSE(roots.empty());
    // `executableDirectory` is the first root, ahead of the share folders, so the folder next to
    // the program is searched first.
    EXPECT_EQ(roots.front(), ResourceFolders::executableDirectory());
    // The test program itself lies in the build tree.
    EXPECT_TRUE(ResourceFolders::runsFromBuildTree(ResourceFolders::executableDirectory()));
    TempDir elsewhere;
    EXPECT_FALSE(ResourceFolders::runsFromBuildTree(elsewhere.path()));
    // A prefix staged in another build tree is not that tree's program.
    fs::create_directories(elsewhere.path() / "stage" / "bin");
    // A `CMakeCache.txt` two levels above `stage/bin` still does not make that folder count as
    // running from a build tree.
    std::ofstream(elsewhere.path() / "CMakeCache.txt") << "# another tree\n";
    EXPECT_FALSE(ResourceFolders::runsFromBuildTree(elsewhere.path() / "stage" / "bin"));
    // Only a build tree reaches back into its sources.
    EXPECT_EQ(ResourceFolders::sourceTree(ResourceFolders::executableDirectory()), relayden::testing::sourceDir());
    EXPECT_EQ(ResourceFolders::sourceTree(elsewhere.path()), std::nullopt);
}

TEST(AtomicFile, ReplaceWritesWithTheModeAndLeavesNoTemporaryFile) {
    TempDir dir;
    fs::path file = dir.path() / "settings.json";
    // With umask 0077, a plainly created file would lose its group and other bits, so 0644 shows
    // up only if `replace` sets the mode itself. The saved umask is put back right after.
    mode_t saved = ::umask(0077);
    AtomicFile::replace(file, "first", 0644);
    ::umask(saved);
    EXPECT_EQ(AtomicFile::readRegularFile(file), std::optional<std::string>("first"));
    EXPECT_EQ(modeOf(file), 0644u);
    // Replacing with 0600 also lowers the mode of an existing file, so the old mode is not carried
    // over.
    AtomicFile::replace(file, "second", 0600);
    EXPECT_EQ(AtomicFile::readRegularFile(file), std::optional<std::string>("second"));
    EXPECT_EQ(modeOf(file), 0600u);
    // Exactly one entry in the folder means no temporary file from either replace was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, FailedReplaceLeavesTheOldFileAlone) {
    TempDir dir;
    fs::path file = dir.path() / "settings.json";
    AtomicFile::replace(file, "kept", 0600);
    // A folder where the file should go cannot be replaced by a file.
    fs::path blocked = dir.path() / "folder";
    fs::create_directories(blocked / "inside");
    // The target is a folder that holds a child, and replacing it with a file throws
    // `std::system_error`.
    EXPECT_THROW(AtomicFile::replace(blocked, "x", 0600), std::system_error);
    // A missing parent folder also throws, and `replace` does not create it.
    EXPECT_THROW(AtomicFile::replace(dir.path() / "missing" / "f", "x", 0600), std::system_error);
    EXPECT_EQ(AtomicFile::readRegularFile(file), std::optional<std::string>("kept"));
    // Two entries, `settings.json` and `folder`, mean the failed calls left no temporary files.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

// Only regular files are read. Missing paths, folders and FIFOs give nullopt, while an empty file
// gives "" and not nullopt.
TEST(AtomicFile, ReadGivesNothingForMissingFoldersAndPipes) {
    TempDir dir;
    EXPECT_EQ(AtomicFile::readRegularFile(dir.path() / "missing"), std::nullopt);
    EXPECT_EQ(AtomicFile::readRegularFile(dir.path()), std::nullopt);
    fs::path fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(AtomicFile::readRegularFile(fifo), std::nullopt);
    touch(dir.path() / "empty", "");
    EXPECT_EQ(AtomicFile::readRegularFile(dir.path() / "empty"), std::optional<std::string>(""));
    // Root is not held back by file permission bits, so the unreadable-file case runs only for
    // other users.
    if (::geteuid() != 0) {
        touch(dir.path() / "closed", "secret");
        fs::permissions(dir.path() / "closed", fs::perms::none);
        EXPECT_EQ(AtomicFile::readRegularFile(dir.path() / "closed"), std::nullopt);
    }
}
