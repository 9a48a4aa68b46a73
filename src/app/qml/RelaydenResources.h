#pragma once
// Finds the application's image files among its resource folders. Only the
// names the program itself uses can be looked up, so no caller can turn a
// lookup into a read of some other file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QImage>

namespace relayden::RelaydenResources {

// The application icon ("Relayden") and each agent's light and dark icon ("<id>", "<id>-dark").
bool isKnownResource(std::string_view name, std::string_view extension);

// The application's resource folders, most specific first.
std::vector<std::filesystem::path> defaultSearchRoots();

// Each root, then its "icons" sub-folder; repeated folders (after removing
// dot segments) are searched once, at their first place.
std::vector<std::filesystem::path> expandedSearchRoots(const std::vector<std::filesystem::path>& roots);

// The first existing regular file "name.extension" in the expanded roots; a
// folder of that name is skipped. nullopt for an unknown name.
std::optional<std::filesystem::path> url(std::string_view name, std::string_view extension,
                                         const std::vector<std::filesystem::path>& roots);

// The decoded image, or a null image when the file is missing or cannot be decoded.
QImage image(std::string_view name, std::string_view extension, const std::vector<std::filesystem::path>& roots);

}  // namespace relayden::RelaydenResources
