#pragma once
// Small helpers shared by the tests: fixture files, captures, temporary folders,
// JSON literals and client tools, other programs.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "model/OpenAIToolSpec.h"
#include "support/JSONValue.h"

namespace relayden::testing {

std::string readFile(const std::filesystem::path& path);
std::filesystem::path fixturePath(const std::string& relative);
JSONValue readJSONFixture(const std::string& relative);
// One captured request per line of a capture file (e.g. "opencode.jsonl").
std::vector<JSONValue> readCapture(const std::string& file);
std::filesystem::path sourceDir();
std::filesystem::path binaryDir();

// A JSON literal; a scalar at the top is allowed.
JSONValue parse(std::string_view json);
// A JSON object literal; throws for anything else, so the test fails instead of crashing.
JSONObject object(std::string_view json);
// A client function tool without description; its parameter schema as JSON text.
OpenAIToolSpec tool(std::string name, std::string_view parameters);

struct CommandResult {
    int exitCode = -1;
    std::string output;
};
// Runs a shell command line, capturing its standard output.
CommandResult runCommand(const std::string& commandLine);
bool haveCommand(const std::string& name);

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
