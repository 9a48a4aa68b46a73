#pragma once
// An edit of a user's configuration file that an installer will not make: nothing is
// written, and the message names the file by its full path and says why. Every
// installer refuses in these words.

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>

#include "model/RelaydenError.h"
#include "provisioning/formats/TextLoadError.h"

namespace relayden {

[[noreturn]] inline void refuseEdit(const std::filesystem::path& file, std::string_view reason) {
    throw RelaydenError::badRequest(file.string() + ": " + std::string(reason));
}

// The user's text does not load for our `format` ("YAML", "TOML") reader. That reader
// may be stricter than the agent's, so the line is named as one Relayden cannot take,
// never as a fault of the file.
[[noreturn]] inline void refuseUnloadable(const std::filesystem::path& file, std::string_view format,
                                          const TextLoadError& why, std::string_view text) {
    std::string_view line = text;
    for (std::size_t n = 1; n < why.line() && line.find('\n') != std::string_view::npos; ++n)
        line.remove_prefix(line.find('\n') + 1);
    line = line.substr(0, std::min(line.find('\n'), line.find_first_not_of(" \t")));
    const bool tabIndented = line.find('\t') != std::string_view::npos;
    refuseEdit(file, "Relayden's " + std::string(format) + " reader cannot take line " + std::to_string(why.line()) +
                         " (column " + std::to_string(why.column()) + ": " + why.reason() +
                         (tabIndented ? "; it is indented with a tab" : "") +
                         "), so the file was left as it was. " +
                         (tabIndented ? "Indent that line with spaces" : "Write that line another way") +
                         " and install again.");
}

// Our new text fails its read-back: a fault of ours, never a reason to write.
[[noreturn]] inline void refuseUnverifiedEdit(const std::filesystem::path& file, std::string_view reason) {
    refuseEdit(file, "Relayden's change " + std::string(reason) + ", so the file was left as it was.");
}

[[noreturn]] inline void refuseChangeThatDoesNotLoad(const std::filesystem::path& file, std::string_view format,
                                                     std::string_view why) {
    refuseUnverifiedEdit(file, "would not load as " + std::string(format) + " (" + std::string(why) + ")");
}

// The new text loads, but not as the file as it loaded with exactly our edit made.
[[noreturn]] inline void refuseChangeNotAsIntended(const std::filesystem::path& file) {
    refuseUnverifiedEdit(file, "would not load as intended");
}

}  // namespace relayden
