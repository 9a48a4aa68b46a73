/*
 * Runs one python3 process over a batch of texts and returns, for each, the value that PyYAML's
 * safe_load or tomllib parsed from it, or the parser's message. Each text goes to its own numbered
 * file in a temporary folder. The inline script loads the files in argument order and prints all
 * outcomes as one JSON array, which is turned back into PythonReadBack records in the same order.
 * yamlReadBack reduces this to one optional per text and reports each failed load as a test
 * failure.
 */
#pragma once
// Texts read back by real readers of Python's (python3-yaml's safe_load, which Aider
// uses; tomllib), handed back as JSON. One Python process reads a whole table of texts.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/CompilerWarnings.h"
#include "support/JSONReader.h"
#include "testlib/TestSupport.h"

namespace relayden::testing {

// The outcome for one text: when ok is false, value keeps its default and error holds the Python
// exception's message.
struct PythonReadBack {
    bool ok = false;
    std::string error;  // the reader's complaint
    JSONValue value;
};

// reader: "yaml" or "toml".
inline std::vector<PythonReadBack> pythonReadBack(const std::string& reader, const std::vector<std::string>& texts) {
    TempDir dir;
    const std::string load = reader == "yaml" ? "yaml.safe_load(f)" : "tomllib.load(f)";
    // Both modules are imported whichever reader is chosen, so PyYAML and tomllib must both be
    // present; the paths are appended below in the order of texts.
    std::string command = "python3 -c 'import json, sys, yaml, tomllib\n"
                          "out = []\n"
                          "for p in sys.argv[1:]:\n"
                          "    try:\n"
                          "        with open(p, \"rb\") as f:\n"
                          "            out.append({\"ok\": True, \"value\": " + load + "})\n"
                          "    except Exception as e:\n"
                          "        out.append({\"ok\": False, \"error\": str(e)})\n"
                          "print(json.dumps(out, default=str))\n'";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        auto path = dir.path() / std::to_string(i);
        std::ofstream(path, std::ios::binary) << texts[i];
        RELAYDEN_GCC12_STRING_INSERT_BEGIN
        command += " " + path.string();
        RELAYDEN_GCC12_STRING_INSERT_END
    }
    std::vector<PythonReadBack> results;
    // Standard error is merged into the pipe so that a Python traceback shows up in the failure
    // message; if python3 fails to start or exits nonzero, the vector comes back empty.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "python3 did not start";
        return results;
    }
    std::string output;
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    if (pclose(pipe) != 0) {
        ADD_FAILURE() << "python3: " << output;
        return results;
    }
    // Result i belongs to texts[i] because the script walks its arguments in order.
    const JSONValue all = JSONReader::parse(output);
    for (const auto& entry : *all.arrayValue()) {
        PythonReadBack r;
        r.ok = entry.getBool("ok").value_or(false);
        if (auto e = entry.getString("error")) r.error = *e;
        if (auto v = entry.get("value")) r.value = *v;
        results.push_back(std::move(r));
    }
    return results;
}

// As PyYAML loads them; nullopt, with the reader's complaint as a test failure, for a text that does not load.
inline std::vector<std::optional<JSONValue>> yamlReadBack(const std::vector<std::string>& texts) {
    std::vector<std::optional<JSONValue>> values;
    for (auto& r : pythonReadBack("yaml", texts)) {
        // values.size() is the index of the current result, so the text printed is the one that
        // failed.
        if (!r.ok) ADD_FAILURE() << "no YAML: " << r.error << "\n" << texts[values.size()];
        values.push_back(r.ok ? std::optional<JSONValue>(std::move(r.value)) : std::nullopt);
    }
    // Pads with nullopt when fewer results came back than texts were given, so callers can still
    // index by text.
    values.resize(texts.size());
    return values;
}

inline std::optional<JSONValue> yamlReadBack(const std::filesystem::path& file) {
    return yamlReadBack(std::vector<std::string>{readFile(file)}).front();
}

}  // namespace relayden::testing
