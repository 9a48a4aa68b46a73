/*
 * Resolves a name and extension to an existing file. It first checks the pair against a closed
 * list of names, then searches each root and its icons sub-folder in order, and image decodes
 * whatever url finds. The roots come from the caller, usually defaultSearchRoots, which adds the
 * source tree's resources folder when the program runs from a build tree.
 */
#include "app/qml/RelaydenResources.h"

#include <set>

#include <QImageReader>
#include <QString>

#include "model/AgentRecords.h"
#include "support/ResourceFolders.h"
#include "support/Text.h"

namespace fs = std::filesystem;

namespace relayden::RelaydenResources {


bool isKnownResource(std::string_view name, std::string_view extension) {
    // Only the application icon may also be an icns file; agent icons are png or svg only.
    if (name == "Relayden") return extension == "png" || extension == "svg" || extension == "icns";
    if (extension != "png" && extension != "svg") return false;
    std::string_view base = name;
    // A dark variant is checked by its base id: "<id>-dark" loses its five-character suffix, and
    // what is left must name a known integration.
    if (text::endsWith(base, "-dark")) base.remove_suffix(5);
    return AgentIntegration::fromRawValue(base).has_value();
}

std::vector<fs::path> defaultSearchRoots() {
    std::vector<fs::path> roots = ResourceFolders::defaultSearchRoots();
    // A build tree runs with the resources of the source tree it was built from.
    if (ResourceFolders::runsFromBuildTree(ResourceFolders::executableDirectory())) {
        roots.push_back(fs::path(RELAYDEN_SOURCE_DIR) / "resources");
    }
    return roots;
}

std::vector<fs::path> expandedSearchRoots(const std::vector<fs::path>& roots) {
    std::vector<fs::path> expanded;
    std::set<fs::path> seen;
    auto keep = [&](const fs::path& folder) {
        fs::path normal = ResourceFolders::standardized(folder);
        // The set only removes duplicates; expanded keeps the search order, so roots A then B give
        // A, A/icons, B, B/icons.
        if (seen.insert(normal).second) expanded.push_back(normal);
    };
    for (const fs::path& root : roots) {
        keep(root);
        keep(root / "icons");
    }
    return expanded;
}

std::optional<fs::path> url(std::string_view name, std::string_view extension, const std::vector<fs::path>& roots) {
    if (!isKnownResource(name, extension)) return std::nullopt;
    std::string fileName = std::string(name) + "." + std::string(extension);
    return ResourceFolders::find(fileName, expandedSearchRoots(roots));
}

QImage image(std::string_view name, std::string_view extension, const std::vector<fs::path>& roots) {
    std::optional<fs::path> file = url(name, extension, roots);
    if (!file) return {};
    QImageReader reader(QString::fromStdString(file->string()));
    return reader.read();
}

}  // namespace relayden::RelaydenResources
