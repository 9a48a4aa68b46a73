#pragma once
// An edit of a user's configuration file that an installer will not make: nothing is
// written, and the message names the file by its full path and says why. Every
// installer refuses in these words.

#include <filesystem>
#include <string>
#include <string_view>

#include "model/RelaydenError.h"

namespace relayden {

[[noreturn]] inline void refuseEdit(const std::filesystem::path& file, std::string_view reason) {
    throw RelaydenError::badRequest(file.string() + ": " + std::string(reason));
}

// The user's file does not load as `format` ("YAML", "TOML"). Our reader may be
// stricter than the agent's, so nothing is said of what the agent makes of it.
[[noreturn]] inline void refuseUnloadable(const std::filesystem::path& file, std::string_view format,
                                          std::string_view why) {
    refuseEdit(file, "the file does not load as " + std::string(format) + " (" + std::string(why) +
                         "). Mend it and install again.");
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
