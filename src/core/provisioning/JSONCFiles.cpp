#include "provisioning/JSONCFiles.h"

#include <system_error>

#include "model/RelaydenError.h"

namespace relayden {

namespace fs = std::filesystem;

JSONCDocument openJSONCFile(const fs::path& file, const JSONValue& whenMissing, EmptyJSONFile empty) {
    if (ConfigFileAccess::exists(file)) {
        std::string text = ConfigFileAccess::readText(file);
        if (!text.empty() || empty == EmptyJSONFile::refused) return JSONCDocument(std::move(text), file);
    }
    return JSONCDocument::created(whenMissing, file);
}

void addWriteIfChanged(std::vector<PlannedWrite>& writes, const JSONCDocument& document, FileSecrecy secrecy) {
    if (document.changed())
        writes.push_back({document.file(), document.verifiedText(), secrecy, document.originalText()});
}

std::optional<JSONValue> readJSONCFile(const fs::path& file, EmptyJSONFile empty) {
    auto text = ConfigFileAccess::readTextForStatus(file);
    if (!text) return std::nullopt;
    if (text->empty() && empty == EmptyJSONFile::likeNoFile) return JSONValue(JSONObject{});
    auto value = readJSONC(*text);
    if (!value) throw ConfigUnreadable(file);
    return value;
}

std::optional<JSONCDocument> readableJSONCDocument(const fs::path& file, EmptyJSONFile empty) {
    if (!ConfigFileAccess::exists(file)) return std::nullopt;
    try {
        return openJSONCFile(file, JSONValue(JSONObject{}), empty);
    } catch (const RelaydenError&) {
        return std::nullopt;
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

}  // namespace relayden
