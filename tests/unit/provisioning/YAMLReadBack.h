#pragma once
// Reads a YAML file with a real YAML reader (python3-yaml) and hands it back as JSON.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/JSONReader.h"

namespace relayden::testing {

// nullopt (with the reader's complaint in the failure) when the file does not load.
inline std::optional<JSONValue> yamlReadBack(const std::filesystem::path& file) {
    std::string command =
        "python3 -c 'import sys, json, yaml; print(json.dumps(yaml.safe_load(open(sys.argv[1], \"rb\")), default=str))' '" +
        file.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string output;
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    int status = pclose(pipe);
    if (status != 0) {
        ADD_FAILURE() << file.filename() << " is no YAML: " << output;
        return std::nullopt;
    }
    return JSONReader::parse(output);
}

}  // namespace relayden::testing
