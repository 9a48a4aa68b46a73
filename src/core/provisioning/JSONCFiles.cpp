#include "provisioning/JSONCFiles.h"

namespace relayden {

namespace fs = std::filesystem;

JSONCDocument openJSONCFile(const fs::path& file, const JSONValue& whenMissing) {
    if (ConfigFileAccess::exists(file)) return JSONCDocument(ConfigFileAccess::readText(file), file);
    return JSONCDocument::created(whenMissing, file);
}

void addWriteIfChanged(std::vector<PlannedWrite>& writes, const JSONCDocument& document, FileSecrecy secrecy) {
    if (document.changed()) writes.push_back({document.file(), document.verifiedText(), secrecy});
}

std::optional<JSONValue> readJSONCFile(const fs::path& file) {
    if (!ConfigFileAccess::exists(file)) return std::nullopt;
    return readJSONC(ConfigFileAccess::readTextOrEmpty(file));
}

}  // namespace relayden
