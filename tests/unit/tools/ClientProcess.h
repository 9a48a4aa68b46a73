#pragma once
// What a client does with an emitted call, for real: run a program or a shell
// command in a folder, and check argument objects against the client's schema
// with an independent validator (python3-jsonschema).

#include <filesystem>
#include <string>
#include <vector>

#include "support/JSONValue.h"

namespace relayden::testing {

struct ProcessResult {
    int status = -1;
    std::string output;  // standard output and error together
};

// argv[0] is looked up in the PATH given in environment (NAME=value entries) unless it holds a "/".
// Standard input is /dev/null.
ProcessResult runProgram(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                         const std::vector<std::string>& environment);
// /bin/sh -c command.
ProcessResult runShellCommand(const std::string& command, const std::filesystem::path& folder,
                              const std::vector<std::string>& environment);

// items: [{"label", "schema", "instance"}]. The validator's report: one line per rejected instance,
// then "checked N".
std::string jsonSchemaValidatorReport(const JSONArray& items);

}  // namespace relayden::testing
