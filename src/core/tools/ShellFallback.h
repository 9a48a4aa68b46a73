#pragma once
// File and search calls of the agent as command lines for the client's shell
// tool, and long-running commands started in the background. Every agent text
// is single-quoted or a JSON string literal; agent texts never stand where the
// client's programs would read them as options.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/JSONValue.h"
#include "model/OpenAIToolSpec.h"

namespace relayden::OpenAICompatibility {

const std::vector<std::string>& shellExplicitWorkdirAliases();
const std::vector<std::string>& shellTimeoutAliases();
const std::vector<std::string>& replaceAllAliases();
const std::vector<std::string>& grepPatternAliases();
const std::vector<std::string>& grepGlobAliases();

// 'text' with every ' written as '\''.
std::string shellQuoted(std::string_view text);
// A JSON string literal (quotes included, every control character escaped); "\"\"" on failure.
std::string jsonStringLiteral(std::string_view text);
// RELAYDEN_EOF, RELAYDEN_EOF_1 .. RELAYDEN_EOF_100, then RELAYDEN_EOF_<UUID>: the first not in text.
std::string heredocDelimiter(std::string_view text);

// The property that takes the command of a shell tool: the first of shellCommandAliases.
std::optional<std::string> shellCommandProperty(const std::vector<std::string>& properties);
// The command property when its name says command (command, cmd, commands, shellCommand,
// commandLine); "script", "input" and "code" also name patch, script and code tools.
std::optional<std::string> shellCommandWordProperty(const std::vector<std::string>& properties);
// A command line as the property takes it: the line itself; [line] for an array named
// "commands"; ["sh", "-c", line] for any other array.
JSONValue shellCommandArgumentValue(const std::string& line, std::string_view property, const OpenAIToolSpec& tool);
// The command line a client command value stands for: a string; the one string of an array;
// the script of ["sh" | "bash" ..., "-c" | "-lc", script]; a "commands" list one per line;
// any other argument vector as words, quoted where the shell would split them.
std::optional<std::string> shellCommandLine(const JSONValue& value, std::string_view property);

// The command line for write, read, edit, delete, grep, glob, ls and semsearch; nullopt otherwise.
std::optional<std::string> shellFallbackCommand(const JSONObject& arguments, std::string_view sdkToolName);
// The whole argument object for the client's shell tool; the arguments unchanged when no command fits.
JSONObject shellFallbackArguments(const JSONObject& arguments, std::string_view sdkToolName,
                                  const OpenAIToolSpec& tool);
// required: the shape's required names as compared (text::nameKey).
void fillRequiredShellArguments(JSONObject& result, const JSONObject& source,
                                const std::vector<std::string>& properties, const std::set<std::string>& required,
                                const OpenAIToolSpec& tool);
void sanitizeSyntheticShellWorkdirs(JSONObject& result, const std::vector<std::string>& properties,
                                    const std::set<std::string>& required);
std::string shellToolDescription(std::string_view command);

// Development servers, watchers and "tail -f" that would block the client's shell.
bool shouldDetachShellCommand(std::string_view command);
// Runs the command under nohup with its output in a log file inside a private
// folder that mktemp makes on the client's machine, and prints the process id.
std::string detachedShellCommand(std::string_view command);

}  // namespace relayden::OpenAICompatibility
