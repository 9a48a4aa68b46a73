#pragma once
// A user's JSON-with-comments file as the installers edit it (JSONCDocument) and the
// status checks read it.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "provisioning/ConfigFileAccess.h"
#include "provisioning/formats/JSONCDocument.h"
#include "support/JSONReader.h"
#include "support/JSONValue.h"

namespace relayden {

// A file of no bytes at all: refused as JSON, or, where the agent reads it as `{}`
// (OpenCode, Kilo Code, the editors' settings.json), taken as though it were not there.
enum class EmptyJSONFile { refused, likeNoFile };

// How the agent that reads a file takes its JSON, where that is stricter than JSON with
// comments and trailing commas, which most agents' readers take.
struct AgentJSONReader {
    std::string_view agent;  // empty: JSON with comments and trailing commas, a byte-order mark or not
    JSONReadOptions options{.allowComments = true, .allowTrailingCommas = true};
    bool byteOrderMark = true;  // false: the agent drops a file that starts with one
    std::string_view takes;     // what the agent reads of JSON and what it does over the rest
};

// The file's text, or `whenMissing` when nothing is at the path: such a file is written
// as a whole, pretty-printed with sorted keys. A text its agent would refuse is refused
// naming where.
JSONCDocument openJSONCFile(const std::filesystem::path& file, const JSONValue& whenMissing = JSONValue(JSONObject{}),
                            EmptyJSONFile empty = EmptyJSONFile::refused, const AgentJSONReader& reader = {});
// The verified text for ConfigFileAccess::writeAll when it changed, built from the text
// the document was loaded from; also when only a byte-order mark its agent refuses goes.
void addWriteIfChanged(std::vector<PlannedWrite>& writes, const JSONCDocument& document,
                       FileSecrecy secrecy = FileSecrecy::ordinary, const AgentJSONReader& reader = {});
// For status checks: the file's value; nullopt when nothing is there. Throws
// ConfigUnreadable when what is there cannot be read or does not load, and
// ConfigRefusedByAgent when its agent would refuse it.
std::optional<JSONValue> readJSONCFile(const std::filesystem::path& file, EmptyJSONFile empty = EmptyJSONFile::refused,
                                       const AgentJSONReader& reader = {});
// openJSONCFile of a file that is there, or nullopt when it is not or does not read.
std::optional<JSONCDocument> readableJSONCDocument(const std::filesystem::path& file,
                                                   EmptyJSONFile empty = EmptyJSONFile::refused);

}  // namespace relayden
