// Launch at login through the XDG autostart entry, in a temporary configuration home.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <system_error>

#include "settings/LoginItem.h"
#include "testlib/TestSupport.h"

namespace relayden::testing {
namespace {

// Creates the parent folders first, so an entry can be planted in a system folder that does not
// exist yet; the stream is a temporary, so it is closed and flushed before the next statement
// reads the file.
void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// desktop-file-validate's verdict and messages; empty when it is not installed.
std::optional<std::pair<int, std::string>> validate(const std::filesystem::path& path) {
    // Returning nullopt when the tool is absent makes callers skip their validity checks instead
    // of failing.
    if (!std::filesystem::exists("/usr/bin/desktop-file-validate")) return std::nullopt;
    // The path is single-quoted for the shell, and 2>&1 folds the tool's error stream into the
    // captured output so its messages reach the test.
    std::string command = "/usr/bin/desktop-file-validate '" + path.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    // pclose gives the wait status of the shell, which is zero only when the tool exited with
    // status 0.
    int status = ::pclose(pipe);
    return std::make_pair(status, output);
}

// Every location lies under one temporary home, so no test touches the real autostart folders;
// none of these folders is created here.
struct AutostartFixture {
    TempDir home;
    LoginItemLocations locations;
    AutostartFixture() {
        locations.userDirectory = home.path() / "config" / "autostart";
        locations.systemDirectories = {home.path() / "etc-a" / "autostart", home.path() / "etc-b" / "autostart"};
    }
    // The identifier gives the entry its file name: dev.relayden.Relayden.desktop in the user
    // folder.
    LoginItem item(const std::filesystem::path& executable = "/usr/bin/relayden") const {
        return LoginItem("dev.relayden.Relayden", "Relayden", executable, locations);
    }
};

TEST(LoginItem, ExecArgumentQuoting) {
    struct Case {
        const char* path;
        const char* written;  // as it stands in the file
    };
    // Characters that need it are quoted, and percent signs are always doubled; inside quotes, a
    // double quote, dollar, backtick or backslash gets a backslash, and then every backslash is
    // doubled again for the file's string escaping. So a double quote is written as two
    // backslashes and the quote, and one backslash becomes four; an apostrophe only causes
    // quoting.
    const Case cases[] = {
        {"/usr/bin/relayden", "/usr/bin/relayden"},
        {"/opt/My Apps/relayden", "\"/opt/My Apps/relayden\""},
        {"/opt/100%/relayden", "/opt/100%%/relayden"},
        {"/opt/50% off/relayden", "\"/opt/50%% off/relayden\""},
        {"/opt/say \"hi\"/relayden", "\"/opt/say \\\\\"hi\\\\\"/relayden\""},
        {"/opt/it's/relayden", "\"/opt/it's/relayden\""},
        {"/opt/$HOME/relayden", "\"/opt/\\\\$HOME/relayden\""},
        {"/opt/back\\slash/relayden", "\"/opt/back\\\\\\\\slash/relayden\""},
        {"/opt/`tick`/relayden", "\"/opt/\\\\`tick\\\\`/relayden\""},
    };
    // Streaming the path names the failing case in the test output.
    for (const auto& c : cases) EXPECT_EQ(LoginItem::execArgument(c.path), c.written) << c.path;
}

TEST(LoginItem, EnablingWritesAValidEntryForAwkwardPaths) {
    // A plain path, one with spaces, a percent sign, double quotes and a dollar, and one with a
    // backslash.
    for (const char* executable : {"/usr/bin/relayden", "/opt/My Apps/100% \"real\" $relayden", "/opt/back\\slash/r"}) {
        // A fresh fixture for each executable, so each run starts with no entry anywhere.
        AutostartFixture f;
        LoginItem item = f.item(executable);
        EXPECT_FALSE(item.isEnabled());
        item.setEnabled(true);
        EXPECT_TRUE(item.isEnabled());
        EXPECT_EQ(item.userEntryPath(), f.locations.userDirectory / "dev.relayden.Relayden.desktop");
        // The written file is exactly entryText, byte for byte.
        EXPECT_EQ(readFile(item.userEntryPath()), item.entryText());
        if (auto verdict = validate(item.userEntryPath())) {
            EXPECT_EQ(verdict->first, 0) << executable << "\n" << verdict->second;
            // An empty message text is required, so a warning alone fails the check as well as an
            // error.
            EXPECT_EQ(verdict->second, "") << executable;
        }
        // Nothing but the entry is left in the folder.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.locations.userDirectory),
                                std::filesystem::directory_iterator()),
                  1);
    }
}

// Disabling deletes the user entry outright when no system entry exists, and disabling again with
// nothing to delete must not throw.
TEST(LoginItem, DisablingRemovesTheUserEntry) {
    AutostartFixture f;
    LoginItem item = f.item();
    item.setEnabled(true);
    item.setEnabled(false);
    EXPECT_FALSE(std::filesystem::exists(item.userEntryPath()));
    EXPECT_FALSE(item.isEnabled());
    item.setEnabled(false);  // already gone: fine
}

// An entry only in the second system folder already counts as enabled; disabling then leaves a
// user entry that reads as hidden, and enabling again keeps a user entry that no longer does.
TEST(LoginItem, DisablingOverASystemEntryHidesIt) {
    AutostartFixture f;
    LoginItem item = f.item();
    writeText(f.locations.systemDirectories[1] / "dev.relayden.Relayden.desktop", item.entryText());
    EXPECT_TRUE(item.isEnabled());
    item.setEnabled(false);
    EXPECT_FALSE(item.isEnabled());
    EXPECT_TRUE(LoginItem::isHidden(readFile(item.userEntryPath())));
    if (auto verdict = validate(item.userEntryPath())) {
        EXPECT_EQ(verdict->first, 0) << verdict->second;
    }
    item.setEnabled(true);
    EXPECT_TRUE(item.isEnabled());
    EXPECT_FALSE(LoginItem::isHidden(readFile(item.userEntryPath())));
}

// Precedence runs user entry, then the first system folder, then the second: the hidden entry in
// the first folder outweighs the visible one in the second, and a visible user entry outweighs
// both.
TEST(LoginItem, TheUserEntryDecidesOverSystemEntries) {
    AutostartFixture f;
    LoginItem item = f.item();
    writeText(f.locations.systemDirectories[0] / "dev.relayden.Relayden.desktop",
              "[Desktop Entry]\nType=Application\nName=R\nExec=r\nHidden=true\n");
    writeText(f.locations.systemDirectories[1] / "dev.relayden.Relayden.desktop", item.entryText());
    EXPECT_FALSE(item.isEnabled());  // the first system folder wins
    writeText(item.userEntryPath(), item.entryText());
    EXPECT_TRUE(item.isEnabled());
}

// Only the exact key Hidden inside the [Desktop Entry] group counts, with the value exactly
// lowercase true; spaces around the equals sign and CRLF line ends are accepted, while comments,
// other groups, localized keys and empty text are not hidden.
TEST(LoginItem, HiddenReading) {
    struct Case {
        const char* text;
        bool hidden;
    };
    const Case cases[] = {
        {"[Desktop Entry]\nHidden=true\n", true},
        {"[Desktop Entry]\r\nHidden = true\r\n", true},
        {"[Desktop Entry]\nHidden=false\n", false},
        {"[Desktop Entry]\nHidden=True\n", false},
        {"[Desktop Entry]\n#Hidden=true\n", false},
        {"[Desktop Action x]\nHidden=true\n", false},
        {"[Desktop Entry]\nName=R\n[Other]\nHidden=true\n", false},
        {"[Desktop Entry]\nHidden[de]=true\n", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(LoginItem::isHidden(c.text), c.hidden) << c.text;
}

// A regular file where the autostart folder should be makes creating that folder fail, and the
// thrown system_error must carry both the folder's path and the system's reason.
TEST(LoginItem, AFailedChangeNamesTheFileAndTheReason) {
    AutostartFixture f;
    // This creates config and writes a file named autostart inside it.
    writeText(f.locations.userDirectory, "a file where the folder should be");
    LoginItem item = f.item();
    try {
        item.setEnabled(true);
        FAIL() << "expected an error";
    } catch (const std::system_error& error) {
        std::string text = error.what();
        EXPECT_NE(text.find(f.locations.userDirectory.string()), std::string::npos) << text;
        EXPECT_NE(text.find("Not a directory"), std::string::npos) << text;
    }
}

// An absolute XDG_CONFIG_HOME gets autostart appended; XDG_CONFIG_DIRS is split on colons, with
// the relative entry dropped. A relative XDG_CONFIG_HOME falls back to HOME/.config, and a missing
// XDG_CONFIG_DIRS gives /etc/xdg.
TEST(LoginItem, LocationsFromTheEnvironment) {
    auto a = LoginItemLocations::forEnvironment(
        Environment({{"XDG_CONFIG_HOME", "/x/cfg"}, {"XDG_CONFIG_DIRS", "/s1:rel:/s2"}, {"HOME", "/h"}}));
    EXPECT_EQ(a.userDirectory, "/x/cfg/autostart");
    EXPECT_EQ(a.systemDirectories, (std::vector<std::filesystem::path>{"/s1/autostart", "/s2/autostart"}));
    auto b = LoginItemLocations::forEnvironment(Environment({{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/h"}}));
    EXPECT_EQ(b.userDirectory, "/h/.config/autostart");
    EXPECT_EQ(b.systemDirectories, (std::vector<std::filesystem::path>{"/etc/xdg/autostart"}));
}

}  // namespace
}  // namespace relayden::testing
