#include "provisioning/JSONCFiles.h"

#include <system_error>

#include "model/RelaydenError.h"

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

std::optional<JSONCDocument> readableJSONCDocument(const fs::path& file) {
    if (!ConfigFileAccess::exists(file)) return std::nullopt;
    try {
        return openJSONCFile(file);
    } catch (const RelaydenError&) {
        return std::nullopt;
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

}  // namespace relayden
