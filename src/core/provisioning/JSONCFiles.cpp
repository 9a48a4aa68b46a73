/*
 * Opens a user's JSON-with-comments file for an installer to edit, or a created document when
 * nothing is there, and checks the text against the stricter reader of the agent that reads it.
 * Edits go out through addWriteIfChanged only when the document changed or a byte-order mark the
 * agent refuses must go. Status checks read the value with readJSONCFile, which throws typed
 * errors instead of refusing an edit. readableJSONCDocument is openJSONCFile for files that exist,
 * with every refusal turned into nullopt.
 */
#include "provisioning/JSONCFiles.h"

#include <system_error>

#include "model/RelaydenError.h"
#include "provisioning/formats/ConfigEditRefusal.h"

namespace relayden {

namespace fs = std::filesystem;

namespace {

// Where and why the agent would refuse the text; nullopt when it takes it.
std::optional<std::string> agentRefusal(const AgentJSONReader& reader, std::string_view text) {
    // An empty agent name means no stricter reader is set, so no text is refused here.
    if (reader.agent.empty()) return std::nullopt;
    try {
        // The parse is run only to see whether it throws; its value is dropped.
        JSONReader::parse(text, reader.options);
        return std::nullopt;
    } catch (const JSONReadError& error) {
        // The message starts at the text position of the failing offset, then what the agent takes
        // and the reader's own reason.
        return jsonTextPosition(text, error.offset()) + ": " + std::string(reader.takes) + " (" + error.reason() +
               "). Change that and install again.";
    }
}

}  // namespace

JSONCDocument openJSONCFile(const fs::path& file, const JSONValue& whenMissing, EmptyJSONFile empty,
                            const AgentJSONReader& reader) {
    if (ConfigFileAccess::exists(file)) {
        std::string text = ConfigFileAccess::readText(file);
        // An empty file under likeNoFile falls through to the created document, as if the file
        // were missing; under refused it is read and can be refused like any other text.
        if (!text.empty() || empty == EmptyJSONFile::refused) {
            // Said once the document has said what it refuses itself.
            const auto refusal = agentRefusal(reader, text);
            JSONCDocument document(std::move(text), file);
            if (refusal) refuseEdit(file, *refusal);
            return document;
        }
    }
    return JSONCDocument::created(whenMissing, file);
}

void addWriteIfChanged(std::vector<PlannedWrite>& writes, const JSONCDocument& document, FileSecrecy secrecy,
                       const AgentJSONReader& reader) {
    // True only for a file that existed, starts with a mark and is read by an agent that drops
    // such files, so the write happens even with no edits.
    const bool markGoes = !reader.byteOrderMark && !document.isNew() &&
                          ConfigFileAccess::startsWithByteOrderMark(document.file());
    if (document.changed() || markGoes)
        writes.push_back({document.file(), document.verifiedText(), secrecy, document.originalText(), reader.byteOrderMark});
}

std::optional<JSONValue> readJSONCFile(const fs::path& file, EmptyJSONFile empty, const AgentJSONReader& reader) {
    auto text = ConfigFileAccess::readTextForStatus(file);
    if (!text) return std::nullopt;
    // An empty file reads as {} here, the value such an agent takes it for.
    if (text->empty() && empty == EmptyJSONFile::likeNoFile) return JSONValue(JSONObject{});
    auto value = readJSONC(*text);
    // Unreadable text is reported before the agent's refusal and before the byte-order-mark check.
    if (!value) throw ConfigUnreadable(file);
    const std::string name = file.filename().string();
    if (auto refusal = agentRefusal(reader, *text)) throw ConfigRefusedByAgent(file, name + ", " + *refusal);
    if (!reader.byteOrderMark && ConfigFileAccess::startsWithByteOrderMark(file))
        throw ConfigRefusedByAgent(file, name + " starts with a byte-order mark (an invisible character some editors "
                                              "add), over which " + std::string(reader.agent) +
                                              " drops the whole file; the install leaves it out");
    return value;
}

std::optional<JSONCDocument> readableJSONCDocument(const fs::path& file, EmptyJSONFile empty) {
    // A missing file returns before openJSONCFile, so no document is created from `whenMissing`.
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
