// The layers as the folders promise them: a file under src/ includes only its
// own layer and the ones below, and nothing under src/core includes Qt. Inside
// the application the model is lowest, the views, the tray and the window's
// rules sit on it, and the window on them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "testlib/TestSupport.h"

namespace relayden {
namespace {

namespace fs = std::filesystem;

// Rank of each folder under src/ (core folders by their own name); a file may
// include folders of its rank or lower. Folders of one rank may use each other.
// Each folder sits just above the highest folder it needs: the settings store and
// the agents' installers need only the shared records and helpers, and the
// installers' file formats sit beneath them.
const std::map<std::string, int> layerRanks = {
    {"support", 0},     {"model", 1},     {"http", 2},      {"settings", 2},     {"provisioning/formats", 2},
    {"provisioning", 3}, {"tools", 4},    {"openai", 5},    {"agent", 6},        {"server", 7},
    {"transport", 7},   {"main", 8},      {"app/model", 9}, {"app/ui", 10},      {"app/tray", 10},
    {"app/qml", 10},    {"app/window", 11}, {"app/main", 12},
};

// Core folders with a layer of their own inside them.
bool hasInnerLayer(const std::string& folder, const std::string& inner) {
    return folder == "provisioning" && inner == "formats";
}

// The layer a file belongs to: its folder under src/core, its folder under
// src/app ("app/main" for the program itself), or "main" for the programs under
// src/ outside core and app.
std::string layerOfFile(const fs::path& relative) {
    auto it = relative.begin();
    if (it == relative.end()) return "";
    std::string top = it->string();
    if (top == "core" && ++it != relative.end()) {
        std::string folder = it->string();
        if (++it != relative.end() && std::next(it) != relative.end() && hasInnerLayer(folder, it->string()))
            return folder + "/" + it->string();
        return folder;
    }
    if (top == "app" && ++it != relative.end()) {
        return std::next(it) == relative.end() ? "app/main" : "app/" + it->string();
    }
    return "main";
}

// The layer an include names: the first folder of a quoted include path, the
// first two for the application's own ("app/model/...").
std::string layerOfInclude(const std::string& include) {
    auto slash = include.find('/');
    if (slash == std::string::npos) return "";
    if (include.compare(0, slash, "app") != 0) {
        std::string folder = include.substr(0, slash);
        auto second = include.find('/', slash + 1);
        if (second != std::string::npos && hasInnerLayer(folder, include.substr(slash + 1, second - slash - 1)))
            return include.substr(0, second);
        return folder;
    }
    auto second = include.find('/', slash + 1);
    return second == std::string::npos ? "" : include.substr(0, second);
}

struct Include {
    std::string path;
    bool quoted = false;
};

std::vector<Include> includesOf(const fs::path& file) {
    std::vector<Include> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, 8, "#include") != 0) continue;
        auto open = line.find_first_of("\"<", start + 8);
        if (open == std::string::npos) continue;
        char close = line[open] == '"' ? '"' : '>';
        auto end = line.find(close, open + 1);
        if (end == std::string::npos) continue;
        out.push_back({line.substr(open + 1, end - open - 1), close == '"'});
    }
    return out;
}

bool namesQt(const std::string& include) {
    return include.rfind("Q", 0) == 0 || include.rfind("qt", 0) == 0 || include.rfind("Qt", 0) == 0;
}

// Every broken rule under a source root, one line each.
std::vector<std::string> layerViolations(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        auto extension = entry.path().extension();
        if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
        fs::path relative = fs::relative(entry.path(), root);
        std::string layer = layerOfFile(relative);
        auto rank = layerRanks.find(layer);
        if (rank == layerRanks.end()) {
            out.push_back(relative.string() + ": folder \"" + layer +
                          "\" has no place in the layer table of tests/unit/LayerRulesTests.cpp");
            continue;
        }
        bool program = layer == "main";
        for (const auto& include : includesOf(entry.path())) {
            if (!include.quoted) {
                if (rank->second < layerRanks.at("main") && namesQt(include.path)) {
                    out.push_back(relative.string() + ": Qt under src/core: " + include.path);
                }
                continue;
            }
            std::string target = layerOfInclude(include.path);
            auto targetRank = layerRanks.find(target);
            if (targetRank == layerRanks.end() || target == "main" || target == "app/main") {
                // The programs outside the application include their own files by a path of their own.
                if (program) continue;
                out.push_back(relative.string() + ": includes \"" + include.path + "\", which is no layer");
            } else if (targetRank->second > rank->second) {
                out.push_back(relative.string() + ": layer " + layer + " includes \"" + include.path + "\" from above");
            }
        }
    }
    return out;
}

TEST(LayerRules, TheSourceTreeKeepsThem) {
    auto violations = layerViolations(testing::sourceDir() / "src");
    for (const auto& violation : violations) ADD_FAILURE() << violation;
}

TEST(LayerRules, AWrongIncludeIsFound) {
    testing::TempDir dir;
    auto write = [&](const std::string& relative, const std::string& text) {
        fs::create_directories((dir.path() / relative).parent_path());
        std::ofstream(dir.path() / relative) << text;
    };
    write("core/support/Fine.h", "#include <string>\n#include \"support/Other.h\"\n");
    write("core/tools/Fine.cpp", "#include \"tools/Fine.h\"\n#include \"model/OpenAIToolSpec.h\"\n");
    write("core/tools/Upward.cpp", "#include \"openai/RequestBodyHelpers.h\"\n");
    write("core/http/Qt.cpp", "#include <QObject>\n");
    write("core/server/Peers.cpp", "#include \"settings/SettingsStore.h\"\n");
    write("core/settings/Upward.cpp", "#include \"agent/CursorSDKHarness.h\"\n#include \"http/HTTPTypes.h\"\n");
    write("core/provisioning/Fine.cpp", "#include \"provisioning/formats/JSONCDocument.h\"\n");
    write("core/provisioning/formats/Upward.cpp",
          "#include \"provisioning/formats/TextLines.h\"\n#include \"provisioning/ConfigFileAccess.h\"\n");
    write("core/mystery/New.h", "");
    write("core/model/Stray.h", "#include \"Stray2.h\"\n");
    write("app/model/AppModel.cpp", "#include <QObject>\n#include \"server/LocalAPIServer.h\"\n");
    write("app/model/Upward.h", "#include \"app/ui/KeyEntry.h\"\n");
    write("app/tray/Fine.cpp", "#include \"app/model/RelaydenAppModel.h\"\n#include \"app/tray/StatusMenu.h\"\n");
    write("app/qml/Upward.cpp", "#include \"app/window/AppController.h\"\n");
    write("app/qml/Bare.cpp", "#include \"QmlViews.h\"\n");
    write("app/window/Fine.cpp", "#include \"app/qml/QmlViews.h\"\n#include \"app/ui/WindowState.h\"\n");
    write("app/main.cpp", "#include \"app/window/AppController.h\"\n");
    write("app/mystery/New.h", "");
    write("server/main.cpp", "#include \"server/LocalAPIServer.h\"\n#include \"Local.h\"\n");

    auto violations = layerViolations(dir.path());
    std::sort(violations.begin(), violations.end());
    EXPECT_EQ(violations, (std::vector<std::string>{
                              "app/model/Upward.h: layer app/model includes \"app/ui/KeyEntry.h\" from above",
                              "app/mystery/New.h: folder \"app/mystery\" has no place in the layer table of "
                              "tests/unit/LayerRulesTests.cpp",
                              "app/qml/Bare.cpp: includes \"QmlViews.h\", which is no layer",
                              "app/qml/Upward.cpp: layer app/qml includes \"app/window/AppController.h\" from above",
                              "core/http/Qt.cpp: Qt under src/core: QObject",
                              "core/model/Stray.h: includes \"Stray2.h\", which is no layer",
                              "core/mystery/New.h: folder \"mystery\" has no place in the layer table of "
                              "tests/unit/LayerRulesTests.cpp",
                              "core/provisioning/formats/Upward.cpp: layer provisioning/formats includes "
                              "\"provisioning/ConfigFileAccess.h\" from above",
                              "core/settings/Upward.cpp: layer settings includes \"agent/CursorSDKHarness.h\" from above",
                              "core/tools/Upward.cpp: layer tools includes \"openai/RequestBodyHelpers.h\" from above",
                          }));
}

}  // namespace
}  // namespace relayden
