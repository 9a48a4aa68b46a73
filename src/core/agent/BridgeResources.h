#pragma once
// What the bridge needs from the machine before it can run: its script, a
// JavaScript runtime (Bun, else Node) and its log file.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "agent/CursorSDKBridgeConfig.h"
#include "support/Environment.h"

namespace relayden {

// The log file handed to one bridge child. Writes after close() are dropped,
// so a late exit line can never land in a descriptor that was reused.
class BridgeLog {
public:
    BridgeLog(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    ~BridgeLog();
    BridgeLog(const BridgeLog&) = delete;
    BridgeLog& operator=(const BridgeLog&) = delete;

    // The descriptor, while open.
    int fd() const;
    const std::filesystem::path& path() const { return path_; }
    // False when closed or the write failed.
    bool write(std::string_view text);
    void close();

private:
    mutable std::mutex mutex_;
    int fd_;
    std::filesystem::path path_;
};

namespace BridgeResources {

// The bridge script: the resource, then (build trees only) the working
// directory and its parent. Throws RelaydenError::invalidConfiguration.
std::filesystem::path bridgeScriptURL(const BridgeLocations& locations);

// A bundled "bun" or "node" resource, else one installed system-wide (bun
// first). Throws RelaydenError::invalidConfiguration, or the lookup's error.
std::filesystem::path runtimeExecutable(const BridgeLocations& locations);

// The runtime of that name found by the lookup command, or nullopt when it is
// not installed. Throws when the lookup names an unusable file.
std::optional<std::filesystem::path> systemExecutable(const BridgeLocations& locations, const std::string& name);

// Opens the log for one launch: rotated when larger than the limit, created
// 0600 without following links, positioned at its end, banner written.
// File-system errors are thrown as std::system_error.
std::shared_ptr<BridgeLog> bridgeLogHandle(const BridgeLocations& locations, std::uintmax_t sizeLimit);

// Writes the bridge's output into the log up to `limit` bytes of one launch, then a line
// that says the rest was left out; what follows is dropped.
std::function<void(std::string_view)> boundedLogWriter(std::shared_ptr<BridgeLog> log, std::uintmax_t limit);

// "\n--- Cursor SDK bridge launch 2026-01-31 09:05:07 +0000 ---\n" for a time in seconds since 1970.
std::string launchBanner(std::int64_t secondsSince1970);
std::string exitLine(int status);

// A folder of the current user that nobody else can read or replace:
// $XDG_RUNTIME_DIR/relayden, else relayden-<uid> in the temporary folder.
// Created 0700 when missing; when that name is a link or another user's, a
// fresh relayden-<uid>-XXXXXX folder (mkdtemp) in the temporary folder ($TMPDIR
// when absolute, else /tmp).
std::filesystem::path privateLogDirectory(const Environment& environment = Environment::process());

bool isExecutableFile(const std::filesystem::path& path);

}  // namespace BridgeResources
}  // namespace relayden
