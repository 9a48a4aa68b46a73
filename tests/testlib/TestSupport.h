#pragma once
// Small helpers shared by the tests: fixture files, captures, temporary folders.

#include <filesystem>
#include <string>
#include <vector>

#include "support/JSONValue.h"

namespace relayden::testing {

std::string readFile(const std::filesystem::path& path);
std::filesystem::path fixturePath(const std::string& relative);
JSONValue readJSONFixture(const std::string& relative);
// One captured request per line of a capture file (e.g. "opencode.jsonl").
std::vector<JSONValue> readCapture(const std::string& file);
std::filesystem::path sourceDir();
std::filesystem::path binaryDir();

// A fresh private folder removed when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace relayden::testing
