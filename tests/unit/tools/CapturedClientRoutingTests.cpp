// Rules every route must keep, over every tool list the captured clients sent:
// nothing that only looks reaches a tool that changes files or shows images;
// on a client with a shell, every call a shell can do is emitted, to a tool of
// its own kind or as a command; every emitted call fits the client's schema;
// and every command does what the agent asked when a real shell runs it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "support/JSONReader.h"
#include "support/JSONWriter.h"
#include "support/Text.h"
#include "testlib/TestSupport.h"
#include "tools/ClientTools.h"
#include "tools/MappingEnvironment.h"
#include "tools/ToolCallEmission.h"
#include "tools/ToolVocabulary.h"
#include "unit/tools/ClientProcess.h"

namespace relayden::testing {
namespace {

namespace OC = OpenAICompatibility;
namespace fs = std::filesystem;

struct CapturedToolList {
    // The capture file name followed by the request path, used only in failure messages.
    std::string label;
    std::vector<OpenAIToolSpec> tools;
};

// Every distinct tool list of every request of every capture.
const std::vector<CapturedToolList>& capturedToolLists() {
    // Built on the first call and kept for the rest of the run. Files are sorted so the order of
    // lists does not depend on directory iteration.
    static const std::vector<CapturedToolList> lists = [] {
        std::vector<CapturedToolList> out;
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(fixturePath("captures")))
            if (entry.path().extension() == ".jsonl") files.push_back(entry.path().filename().string());
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            // Lists are deduplicated by their comma-joined names within one file only, so the same
            // list in two files is checked twice.
            std::set<std::string> seen;
            for (const auto& request : readCapture(file)) {
                const JSONValue* body = request.get("body");
                // A request without a body gives parseTools a null pointer.
                auto tools = OC::parseTools(body ? body->get("tools") : nullptr, false);
                std::string names;
                for (const auto& tool : tools) names += tool.name + ",";
                if (tools.empty() || !seen.insert(names).second) continue;
                out.push_back({file + " " + *request.getString("path"), std::move(tools)});
            }
        }
        return out;
    }();
    return lists;
}

// The shell of each captured client, by the name it has there.
const OpenAIToolSpec* shellOf(const std::vector<OpenAIToolSpec>& tools) {
    // The names are compared exactly, with case.
    static const std::set<std::string> shellNames = {"bash", "Bash", "exec_command", "run_commands", "shell"};
    for (const auto& tool : tools)
        if (shellNames.contains(tool.name)) return &tool;
    return nullptr;
}

// The command property of a call to one of those shells, and its value.
std::optional<std::pair<std::string, JSONValue>> commandOf(const JSONObject& arguments) {
    // When several command keys are present, cmd wins, then command, then commands.
    for (const char* key : {"cmd", "command", "commands"})
        if (const JSONValue* value = arguments.find(key)) return std::make_pair(std::string(key), *value);
    return std::nullopt;
}

bool changesFilesOrShowsImages(const std::string& toolName) {
    // The name is normalized first, then searched for any of these words as a substring.
    std::string name = text::normalizedName(toolName);
    for (const char* word : {"write", "edit", "delete", "remove", "patch", "image"})
        if (text::contains(name, word)) return true;
    return false;
}

CursorToolCall call(std::string name, std::string_view arguments) {
    // The argument text must parse to a JSON object, because the object is dereferenced without a
    // check.
    return {std::move(name), *JSONReader::parse(arguments).objectValue()};
}

// A call, and what a real shell must have done once it ran the command made of it in a folder holding
// src/App.tsx (lines "line 1" to "line 12") and src/old.tsx.
struct ShellCase {
    CursorToolCall call;
    // Called with the run folder and everything the command printed.
    std::function<void(const fs::path& folder, const std::string& output)> check;
};

std::vector<ShellCase> shellCases() {
    // A non-fatal check, so one missing piece does not hide the others.
    auto contains = [](const std::string& output, const std::string& text) {
        EXPECT_NE(output.find(text), std::string::npos) << "missing " << text << " in:\n" << output;
    };
    return {
        {call("write", R"({"path": "out/new.txt", "fileText": "hello\n'world' $(x)\n"})"),
         [](const fs::path& folder, const std::string&) {
             EXPECT_EQ(readFile(folder / "out/new.txt"), "hello\n'world' $(x)\n");
         }},
        {call("read", R"({"path": "src/App.tsx", "offset": 2, "limit": 2})"),
         [](const fs::path&, const std::string& output) { EXPECT_EQ(output, "line 2\nline 3\n"); }},
        {call("edit", R"({"path": "src/App.tsx", "oldString": "line 5\n", "newString": "LINE FIVE\n"})"),
         [](const fs::path& folder, const std::string&) {
             std::string content = readFile(folder / "src/App.tsx");
             EXPECT_NE(content.find("line 4\nLINE FIVE\nline 6\n"), std::string::npos) << content;
         }},
        {call("delete", R"({"path": "src/old.tsx"})"),
         [](const fs::path& folder, const std::string&) {
             EXPECT_FALSE(fs::exists(folder / "src/old.tsx"));
             EXPECT_TRUE(fs::exists(folder / "src/App.tsx"));
         }},
        {call("ls", R"({"path": "src"})"),
         [=](const fs::path&, const std::string& output) {
             contains(output, "App.tsx");
             contains(output, "old.tsx");
         }},
        {call("glob", R"({"globPattern": "**/*.tsx", "targetDirectory": "src"})"),
         [=](const fs::path&, const std::string& output) { contains(output, "src/App.tsx"); }},
        {call("grep", R"({"pattern": "line 7", "path": "src"})"),
         [=](const fs::path&, const std::string& output) { contains(output, "App.tsx:7:line 7"); }},
        {call("semSearch", R"({"query": "line 9", "targetDirectories": ["src"]})"),
         [=](const fs::path&, const std::string& output) { contains(output, "App.tsx:9:line 9"); }},
        {call("shell", R"({"command": "printf 'made\\n' > made.txt && echo done"})"),
         [=](const fs::path& folder, const std::string& output) {
             EXPECT_EQ(readFile(folder / "made.txt"), "made\n");
             contains(output, "done");
         }},
    };
}

std::vector<CursorToolCall> agentCalls() {
    // The shared routing samples, every shell case, and a few extra forms such as file_path and
    // empty arguments.
    std::vector<CursorToolCall> calls = OC::sdkRoutingSamples();
    for (auto& c : shellCases()) calls.push_back(c.call);
    // A .png read; the first routing test lets it reach a tool whose name mentions images.
    calls.push_back(call("read", R"({"path": "assets/logo.png"})"));
    calls.push_back(call("read", R"({"file_path": "README.md"})"));
    calls.push_back(call("ls", R"({})"));
    calls.push_back(call("grep", R"({"pattern": "TODO", "glob": "*.ts"})"));
    calls.push_back(call("glob", R"({"pattern": "*.md"})"));
    return calls;
}

bool shellCanDo(std::string_view name) {
    // The canonical names the shell emulation covers; calls under any other name are not required
    // to reach the shell.
    static const std::set<std::string> emulated = {"write", "read", "edit",  "delete",
                                                   "grep",  "glob", "ls",    "semsearch"};
    return emulated.contains(OC::canonicalToolName(name));
}

// The working folder the routing tests resolve against. The command test passes none, so the paths
// it runs stay relative.
const std::optional<ToolCallContext> context = ToolCallContext{"/home/dev/project"};

// Only read, ls, grep and glob calls are considered, and calls that resolve to nothing are
// skipped.
TEST(CapturedClientRouting, LookingNeverReachesAToolThatChangesFilesOrShowsImages) {
    for (const auto& list : capturedToolLists()) {
        for (const auto& agentCall : agentCalls()) {
            std::string canonical = OC::canonicalToolName(agentCall.name);
            if (canonical != "read" && canonical != "ls" && canonical != "grep" && canonical != "glob") continue;
            auto resolved = OC::resolveToolCall(agentCall, list.tools, context);
            if (!resolved) continue;
            const JSONValue* path = agentCall.arguments.find("path");
            bool imageRead = canonical == "read" && path && text::endsWith(*path->stringValue(), ".png");
            if (imageRead && text::contains(text::normalizedName(resolved->name), "image")) continue;
            EXPECT_FALSE(changesFilesOrShowsImages(resolved->name))
                << list.label << ": " << agentCall.name << " reached " << resolved->name;
        }
    }
}

// A call resolved to another tool must not be a second shell-like tool; one resolved to the shell
// must carry a usable command.
TEST(CapturedClientRouting, WhatAShellCanDoReachesADedicatedToolOrTheShellAsACommand) {
    for (const auto& list : capturedToolLists()) {
        const OpenAIToolSpec* shell = shellOf(list.tools);
        ASSERT_TRUE(shell) << list.label << " has no shell the test knows";
        for (const auto& agentCall : agentCalls()) {
            if (!shellCanDo(agentCall.name)) continue;
            std::string what = list.label + ": " + agentCall.name + " " + JSONValue(agentCall.arguments).dump();
            auto resolved = OC::resolveToolCall(agentCall, list.tools, context);
            ASSERT_TRUE(resolved) << what << " was not emitted";
            if (resolved->name != shell->name) {
                EXPECT_NE(OC::canonicalToolName(resolved->name), "shell") << what;
                continue;
            }
            // A command: one non-empty command line, or a list or argument vector of them.
            auto command = commandOf(resolved->arguments);
            ASSERT_TRUE(command) << what << " -> " << JSONValue(resolved->arguments).dump();
            bool line = command->second.stringValue() && !command->second.stringValue()->empty();
            bool words = command->second.arrayValue() && !command->second.arrayValue()->empty();
            EXPECT_TRUE(line || words) << what << " -> " << JSONValue(resolved->arguments).dump();
        }
    }
}

// Every resolved call is collected with its tool's schema and checked by a separate JSON Schema
// validator.
TEST(CapturedClientRouting, EveryEmittedCallFitsTheClientsSchemaByAnIndependentValidator) {
    JSONArray items;
    for (const auto& list : capturedToolLists()) {
        for (const auto& agentCall : agentCalls()) {
            auto resolved = OC::resolveToolCall(agentCall, list.tools, context);
            if (!resolved) continue;
            auto tool = OC::toolSpec(resolved->name, list.tools);
            ASSERT_TRUE(tool);
            JSONObject item;
            item.set("label", JSONValue(list.label + ": " + agentCall.name + " -> " + resolved->name));
            // A tool without parameters is checked against an empty schema.
            item.set("schema", tool->parameters ? *tool->parameters : JSONValue(JSONObject{}));
            item.set("instance", JSONValue(resolved->arguments));
            items.push_back(JSONValue(std::move(item)));
        }
    }
    // Guards against the collection quietly shrinking until the check proves nothing.
    ASSERT_GT(items.size(), 200u);
    // A clean report is just the count line; any error line breaks the equality.
    EXPECT_EQ(jsonSchemaValidatorReport(items), "checked " + std::to_string(items.size()) + "\n");
}

// The client runs a command value the way its schema says: a line through a shell, a list of lines
// one by one, an argument vector as a program.
ProcessResult runAsClient(const std::string& property, const JSONValue& command, const fs::path& folder,
                          const std::vector<std::string>& environment) {
    // A string runs through a shell, and a list under "commands" runs line by line. Any other
    // array runs as an argument vector.
    if (const std::string* line = command.stringValue()) return runShellCommand(*line, folder, environment);
    std::vector<std::string> words;
    for (const auto& item : *command.arrayValue()) words.push_back(*item.stringValue());
    if (property != "commands") return runProgram(words, folder, environment);
    // Every line runs even after one fails. Outputs are concatenated, and the status is that of
    // the last failing line.
    ProcessResult all{0, ""};
    for (const auto& line : words) {
        ProcessResult one = runShellCommand(line, folder, environment);
        all.output += one.output;
        if (one.status != 0) all.status = one.status;
    }
    return all;
}

// Real shells run every command: the suite is labelled integration (tests/CMakeLists.txt).
TEST(CapturedClientCommands, DoWhatTheAgentAskedWhenARealShellRunsThem) {
    // The home folder, clock and UUID are pinned so each call builds the same command in every
    // run.
    OC::ScopedMappingEnvironment environment({.homeFolder = [] { return std::string("/home/dev"); },
                                              .nowSeconds = [] { return std::int64_t{1700000000}; },
                                              .uuidString = [] { return std::string("0-0-0-0-0"); }});
    TempDir dir;
    // PATH falls back when unset. HOME and TMPDIR point into the temporary folder, and LC_ALL=C is
    // set for every command.
    const char* path = std::getenv("PATH");
    std::vector<std::string> env = {std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
                                    "HOME=" + dir.path().string(), "TMPDIR=" + dir.path().string(), "LC_ALL=C"};
    int ran = 0;
    std::set<std::pair<std::string, std::string>> formsRun;
    // Clients that take a command the same way get the same command: it runs once.
    std::set<std::string> done;
    for (const auto& list : capturedToolLists()) {
        const OpenAIToolSpec* shell = shellOf(list.tools);
        ASSERT_TRUE(shell);
        for (const auto& c : shellCases()) {
            // No context, so paths stay relative, like src/App.tsx, and resolve inside the run
            // folder.
            auto resolved = OC::resolveToolCall(c.call, list.tools, std::nullopt);
            if (!resolved || resolved->name != shell->name) continue;
            auto command = commandOf(resolved->arguments);
            ASSERT_TRUE(command);
            // A string is a "line"; an array is a "list" under "commands" and an "argv" otherwise.
            std::string form = command->second.stringValue() ? "line" : command->first == "commands" ? "list" : "argv";
            // The form is recorded before deduplication, so it counts even when an identical
            // command already ran.
            formsRun.insert({form, c.call.name});
            // The key pairs the form with the exact command text.
            if (!done.insert(form + " " + command->second.dump()).second) continue;
            std::string what = list.label + ": " + c.call.name + " as " + JSONValue(resolved->arguments).dump();
            SCOPED_TRACE(what);
            // Each run gets a fresh folder with new copies of the fixture files.
            fs::path folder = dir.path() / ("run" + std::to_string(++ran));
            fs::create_directories(folder / "src");
            std::string lines;
            for (int i = 1; i <= 12; ++i) lines += "line " + std::to_string(i) + "\n";
            std::ofstream(folder / "src/App.tsx") << lines;
            std::ofstream(folder / "src/old.tsx") << "old\n";

            // The exit status must be 0, and the case's own check then inspects the folder and the
            // output.
            ProcessResult result = runAsClient(command->first, command->second, folder, env);
            EXPECT_EQ(result.status, 0) << result.output;
            c.check(folder, result.output);
        }
    }
    // Every case ran as a command line and as an argument vector; as a list of command lines (Cline) all
    // but read and edit, which Cline has tools of its own for.
    for (const auto& c : shellCases()) {
        // Every case must have run as a line and as an argument vector somewhere among the
        // captures.
        EXPECT_TRUE(formsRun.contains({"line", c.call.name})) << c.call.name;
        EXPECT_TRUE(formsRun.contains({"argv", c.call.name})) << c.call.name;
        if (c.call.name != "read" && c.call.name != "edit") {
            EXPECT_TRUE(formsRun.contains({"list", c.call.name})) << c.call.name;
        }
    }
    // Each recorded pair of form and call should have led to at least one run.
    EXPECT_GE(ran, static_cast<int>(formsRun.size()));
}

}  // namespace
}  // namespace relayden::testing
