#pragma once
// A user's JSON-with-comments file as the installers edit it (JSONCDocument) and the
// status checks read it.

#include <filesystem>
#include <optional>
#include <vector>

#include "provisioning/ConfigFileAccess.h"
#include "provisioning/formats/JSONCDocument.h"
#include "support/JSONValue.h"

namespace relayden {

// A file of no bytes at all: refused as JSON, or, where the agent reads it as `{}`
// (OpenCode, Kilo Code, the editors' settings.json), taken as though it were not there.
enum class EmptyJSONFile { refused, likeNoFile };

// The file's text, or `whenMissing` when nothing is at the path: such a file is written
// as a whole, pretty-printed with sorted keys.
JSONCDocument openJSONCFile(const std::filesystem::path& file, const JSONValue& whenMissing = JSONValue(JSONObject{}),
                            EmptyJSONFile empty = EmptyJSONFile::refused);
// The verified text for ConfigFileAccess::writeAll when it changed, built from the text
// the document was loaded from.
void addWriteIfChanged(std::vector<PlannedWrite>& writes, const JSONCDocument& document,
                       FileSecrecy secrecy = FileSecrecy::ordinary);
// For status checks: the file's value; nullopt when nothing is there. Throws
// ConfigUnreadable when what is there cannot be read or does not load.
std::optional<JSONValue> readJSONCFile(const std::filesystem::path& file, EmptyJSONFile empty = EmptyJSONFile::refused);
// openJSONCFile of a file that is there, or nullopt when it is not or does not read.
std::optional<JSONCDocument> readableJSONCDocument(const std::filesystem::path& file,
                                                   EmptyJSONFile empty = EmptyJSONFile::refused);

}  // namespace relayden
