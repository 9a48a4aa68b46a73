// Icon lookup over real folders: the order of the roots, folders searched once,
// folders named like the file, and names outside the program's own list.
#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>

#include "app/qml/RelaydenResources.h"
#include "model/AgentRecords.h"

namespace fs = std::filesystem;
using namespace relayden;

namespace {

// Writes the bytes unchanged in binary mode, creating parent folders first.
void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

void writePNG(const fs::path& path, QColor colour = Qt::red) {
    fs::create_directories(path.parent_path());
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "PNG"));
}

// Each test gets its own temporary folder, removed along with the struct; at() names a path inside
// it without creating anything.
struct Folders {
    QTemporaryDir dir;
    fs::path at(const std::string& relative) const { return fs::path(dir.path().toStdString()) / relative; }
};

}  // namespace

// first is never created and is skipped; second and third both hold the file, and the earlier root
// wins.
TEST(ResourceLookup, FirstRootThatHoldsTheFileWins) {
    Folders f;
    writePNG(f.at("second/opencode.png"));
    writePNG(f.at("third/opencode.png"));
    auto found = RelaydenResources::url("opencode", "png", {f.at("first"), f.at("second"), f.at("third")});
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, f.at("second/opencode.png"));
}

// A root's icons subfolder is searched before the next root, so first/icons beats second.
TEST(ResourceLookup, IconsFolderOfARootComesBeforeTheNextRoot) {
    Folders f;
    writePNG(f.at("first/icons/codex.png"));
    writePNG(f.at("second/codex.png"));
    auto found = RelaydenResources::url("codex", "png", {f.at("first"), f.at("second")});
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, f.at("first/icons/codex.png"));
}

// Both later spellings normalise to a/b and are dropped as repeats; each kept root is followed by
// its icons folder, giving a/b, a/b/icons, c, c/icons.
TEST(ResourceLookup, ARepeatedFolderIsSearchedOnceAtItsFirstPlace) {
    Folders f;
    fs::create_directories(f.at("a/b"));
    fs::create_directories(f.at("c"));
    auto expanded = RelaydenResources::expandedSearchRoots(
        {f.at("a/b"), f.at("c"), f.at("a/./b/../b/"), f.at("a/b/icons/..")});
    std::vector<fs::path> expected{f.at("a/b"), f.at("a/b/icons"), f.at("c"), f.at("c/icons")};
    EXPECT_EQ(expanded, expected);
}

// Only a regular file counts: a directory named pi.png in the first root is passed over.
TEST(ResourceLookup, AFolderNamedLikeTheFileIsSkipped) {
    Folders f;
    fs::create_directories(f.at("first/pi.png"));
    writePNG(f.at("second/pi.png"));
    auto found = RelaydenResources::url("pi", "png", {f.at("first"), f.at("second")});
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, f.at("second/pi.png"));
}

// Roots that do not exist give no URL and a null image rather than an error.
TEST(ResourceLookup, NothingFoundGivesNone) {
    Folders f;
    EXPECT_FALSE(RelaydenResources::url("cline", "png", {f.at("missing"), f.at("also-missing")}));
    EXPECT_TRUE(RelaydenResources::image("cline", "png", {f.at("missing")}).isNull());
}

// Names are checked against a fixed list: secret.png, opencode.txt and ../other.png all exist on
// disk yet are refused, ../other would leave the root, and a doubled -dark suffix and an empty
// name are refused too.
TEST(ResourceLookup, OnlyTheProgramsOwnNamesCanBeLookedUp) {
    Folders f;
    writeFile(f.at("root/secret.png"), "x");
    writeFile(f.at("root/opencode.txt"), "x");
    writeFile(f.at("other.png"), "x");
    struct Case {
        std::string name, extension;
        bool known;
    };
    const Case cases[] = {
        {"Relayden", "png", true},     {"Relayden", "icns", true},     {"opencode", "png", true},
        {"opencode-dark", "png", true}, {"continue", "svg", true},     {"roo-dark", "svg", true},
        {"continueDev", "png", false}, {"secret", "png", false},      {"opencode", "txt", false},
        {"../other", "png", false},     {"opencode-dark-dark", "png", false}, {"", "png", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RelaydenResources::isKnownResource(c.name, c.extension), c.known) << c.name << "." << c.extension;
        if (!c.known) {
            EXPECT_FALSE(RelaydenResources::url(c.name, c.extension, {f.at("root")})) << c.name;
        }
    }
}

// url needs only that the file exists; image must also decode it, so it is null here.
TEST(ResourceLookup, AnUndecodableFileIsFoundButGivesNoImage) {
    Folders f;
    writeFile(f.at("root/kilo.png"), "not an image at all");
    EXPECT_TRUE(RelaydenResources::url("kilo", "png", {f.at("root")}));
    EXPECT_TRUE(RelaydenResources::image("kilo", "png", {f.at("root")}).isNull());
}

// Each agent id needs both a light and a -dark icon that decodes, as either svg or png.
TEST(ResourceLookup, TheSourceTreeShipsEveryAgentIcon) {
    fs::path resources = fs::path(RELAYDEN_SOURCE_DIR) / "resources";
    for (AgentIntegrationID id : AgentIntegration::allCases()) {
        std::string base = AgentIntegration::rawValue(id);
        for (const std::string& name : {base, base + "-dark"}) {
            bool found = !RelaydenResources::image(name, "svg", {resources}).isNull() ||
                         !RelaydenResources::image(name, "png", {resources}).isNull();
            EXPECT_TRUE(found) << name;
        }
    }
}
