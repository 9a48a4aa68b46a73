#include "testlib/TestSupport.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/JSONReader.h"
#include "support/Text.h"

namespace relayden::testing {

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
    for (auto line : text::split(all, '\n'))
        if (!text::isBlank(line)) out.push_back(JSONReader::parse(line));
    return out;
}

std::filesystem::path sourceDir() { return RELAYDEN_SOURCE_DIR; }
std::filesystem::path binaryDir() { return RELAYDEN_BINARY_DIR; }

TempDir::TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "relayden-test-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace relayden::testing
