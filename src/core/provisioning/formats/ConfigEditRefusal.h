#pragma once
// An edit of a user's configuration file that an installer will not make: nothing is
// written, and the message names the file by its full path and says why.

#include <filesystem>
#include <string>
#include <string_view>

#include "model/RelaydenError.h"

namespace relayden {

[[noreturn]] inline void refuseEdit(const std::filesystem::path& file, std::string_view reason) {
    throw RelaydenError::badRequest(file.string() + ": " + std::string(reason));
}

// What an installer says when the text it built fails its own read-back: a fault of
// ours, never a reason to write.
[[noreturn]] inline void refuseUnverifiedEdit(const std::filesystem::path& file, std::string_view reason) {
    refuseEdit(file, "Relayden's change " + std::string(reason) + ", so the file was left as it was.");
}

}  // namespace relayden
