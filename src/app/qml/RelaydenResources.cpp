#include "RelaydenResources.h"

#include <cstdlib>
#include <set>

#include <QImageReader>
#include <QString>

#include "model/AgentRecords.h"
#include "support/Text.h"

namespace fs = std::filesystem;

namespace relayden::RelaydenResources {

namespace {

bool runsFromBuildTree(const fs::path& executableDirectory) {
    std::error_code ec;
    for (fs::path dir = executableDirectory; !dir.empty(); dir = dir.parent_path()) {
        if (fs::is_regular_file(dir / "CMakeCache.txt", ec)) return true;
        if (dir == dir.root_path()) break;
    }
    return false;
}

}  // namespace

bool isKnownResource(std::string_view name, std::string_view extension) {
    if (name == "Relayden") return extension == "png" || extension == "svg" || extension == "icns";
    if (extension != "png" && extension != "svg") return false;
    std::string_view base = name;
    if (text::endsWith(base, "-dark")) base.remove_suffix(5);
    return AgentIntegration::fromRawValue(base).has_value();
}

std::vector<fs::path> defaultSearchRoots() {
    std::vector<fs::path> roots;
    std::error_code ec;
    fs::path executable = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        fs::path dir = executable.parent_path();
        roots.push_back(dir);
        roots.push_back(dir.parent_path() / "share" / "relayden");
    }
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    std::string_view dirs = (dataDirs && *dataDirs) ? dataDirs : "/usr/local/share:/usr/share";
    for (std::string_view dir : text::split(dirs, ':')) {
        fs::path path(dir);
        if (path.is_absolute()) roots.push_back(path / "relayden");
    }
    // A build tree runs with the resources of the source tree it was built from.
    if (!ec && runsFromBuildTree(executable.parent_path())) roots.push_back(fs::path(RELAYDEN_SOURCE_DIR) / "resources");
    return roots;
}

std::vector<fs::path> expandedSearchRoots(const std::vector<fs::path>& roots) {
    std::vector<fs::path> expanded;
    std::set<fs::path> seen;
    auto keep = [&](const fs::path& folder) {
        fs::path normal = folder.lexically_normal();
        if (normal.has_filename() == false && normal != normal.root_path()) normal = normal.parent_path();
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
    for (const fs::path& folder : expandedSearchRoots(roots)) {
        std::error_code ec;
        fs::path candidate = folder / fileName;
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

QImage image(std::string_view name, std::string_view extension, const std::vector<fs::path>& roots) {
    std::optional<fs::path> file = url(name, extension, roots);
    if (!file) return {};
    QImageReader reader(QString::fromStdString(file->string()));
    return reader.read();
}

}  // namespace relayden::RelaydenResources
