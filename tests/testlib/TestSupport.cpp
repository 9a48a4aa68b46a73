/*
 * Helpers that load test inputs, run shell commands and hold scratch folders. Fixture and capture
 * files are found under folders fixed when the tests are built, read whole as bytes, and parsed
 * with JSONReader. JSON literals written in tests go through the same reader, and only parse
 * accepts a scalar at the top. runCommand also serves haveCommand, and TempDir creates its folder
 * on construction and deletes it, contents and all, on destruction.
 */
#include "testlib/TestSupport.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/JSONReader.h"
#include "support/Text.h"

namespace relayden::testing {

// Reads in binary mode so every byte, carriage returns included, arrives unchanged; a missing or
// unreadable file throws instead of yielding empty text.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::filesystem::path fixturePath(const std::string& relative) {
    return std::filesystem::path(RELAYDEN_TEST_FIXTURES) / relative;
}

JSONValue readJSONFixture(const std::string& relative) { return JSONReader::parse(readFile(fixturePath(relative))); }

std::vector<JSONValue> readCapture(const std::string& file) {
    std::vector<JSONValue> out;
    std::string all = readFile(std::filesystem::path(RELAYDEN_CAPTURES) / file);
    // Blank lines are skipped, so a trailing newline or spacer lines add no entries; every other
    // line must parse as JSON on its own.
    for (auto line : text::split(all, '\n'))
        if (!text::isBlank(line)) out.push_back(JSONReader::parse(line));
    return out;
}

std::filesystem::path sourceDir() { return RELAYDEN_SOURCE_DIR; }
std::filesystem::path binaryDir() { return RELAYDEN_BINARY_DIR; }

JSONValue parse(std::string_view json) { return JSONReader::parse(json, {.allowScalarTopLevel = true}); }

JSONObject object(std::string_view json) {
    JSONValue value = JSONReader::parse(json);
    if (!value.objectValue()) throw std::invalid_argument("not a JSON object: " + std::string(json));
    return std::move(*value.objectValue());
}

OpenAIToolSpec tool(std::string name, std::string_view parameters) {
    return OpenAIToolSpec{std::move(name), std::nullopt, parse(parameters)};
}

CommandResult runCommand(const std::string& commandLine) {
    CommandResult result;
    FILE* pipe = ::popen(commandLine.c_str(), "r");
    // When the shell cannot be started, the result keeps exitCode -1 and an empty output.
    if (!pipe) return result;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    int status = ::pclose(pipe);
    // A command ended by a signal also reports -1, the same as a start that failed.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool haveCommand(const std::string& name) {
    return runCommand("command -v " + name + " >/dev/null 2>&1").exitCode == 0;
}

TempDir::TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "relayden-test-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX of templ in place and creates the folder, so path_ names the
    // folder that now exists.
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ec);
}

}  // namespace relayden::testing
