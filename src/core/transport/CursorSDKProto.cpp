/*
 * Builds the two outgoing protocol-buffer messages from Proto's field encoders, and normalizes the
 * working directory that the context reply writes. Each builder assembles its inner messages
 * first, then nests them under fixed field numbers and returns the bytes with no envelope. Fields
 * appear on the wire in the order the initializer lists give them.
 */
#include "transport/CursorSDKProto.h"

#include "support/Digest.h"
#include "support/Text.h"
#include "transport/Proto.h"

namespace relayden {

namespace CursorSDKProto {

namespace {

// Wraps a message as field 1 of a message, `levels` times.
std::string wrapInFieldOne(std::string message, int levels) {
    // With levels 2, message M becomes field 1 of (field 1 of M); with levels 0 the message comes
    // back unchanged.
    for (int i = 0; i < levels; ++i) message = Proto::messageField(1, message);
    return message;
}

}  // namespace

std::string runRequest(std::string_view agentID, std::string_view messageID, std::string_view modelID,
                       std::string_view prompt) {
    std::string promptMessage = Proto::message({
        Proto::stringField(1, prompt),
        Proto::stringField(2, messageID),
        Proto::varintField(4, 1),
    });
    std::string modelMessage = Proto::message({
        Proto::stringField(1, modelID),
        Proto::stringField(3, modelID),
        Proto::stringField(4, modelID),
    });
    // A present but empty string, such as field 1 here, is still written, as its key followed by a
    // zero length.
    std::string runBody = Proto::message({
        Proto::stringField(1, ""),
        Proto::messageField(2, wrapInFieldOne(promptMessage, 2)),
        Proto::messageField(3, modelMessage),
        Proto::stringField(4, ""),
        Proto::stringField(5, agentID),
        Proto::stringField(13, "sdk"),
        Proto::messageField(9, Proto::stringField(1, modelID)),
        Proto::varintField(19, 1),
    });
    return Proto::messageField(1, runBody);
}

std::string requestContextResult(std::int64_t id, std::optional<std::string_view> execID,
                                 std::optional<std::string_view> workingDirectory) {
    // The same normalized directory is written three times, into fields 2, 11 and 21 of the
    // environment.
    std::string directory = sdkWorkingDirectory(workingDirectory);
    std::string environment = Proto::message({
        Proto::stringField(1, "SDK OpenCode bridge"),
        Proto::stringField(2, directory),
        Proto::stringField(3, "sh"),
        Proto::varintField(5, 0),
        Proto::stringField(10, "UTC"),
        Proto::stringField(11, directory),
        Proto::stringField(21, directory),
    });
    std::vector<std::string> context = {Proto::messageField(4, environment)};
    static constexpr std::pair<int, int> kContextFlags[] = {{17, 0}, {24, 0}, {32, 1}, {33, 1}, {35, 0},
                                                            {36, 1}, {39, 1}, {40, 1}, {41, 1}, {42, 1},
                                                            {43, 1}, {44, 1}, {45, 1}};
    // Each table pair becomes one varint field after the environment, in table order. A value of 0
    // is still written, because varintField omits only an absent value.
    for (auto [number, value] : kContextFlags) context.push_back(Proto::varintField(number, value));
    std::string execClientMessage = Proto::message({
        Proto::varintField(1, id),
        Proto::stringField(15, execID),
        Proto::messageField(10, wrapInFieldOne(Proto::message(context), 2)),
    });
    return Proto::messageField(2, execClientMessage);
}

std::string sdkWorkingDirectory(std::optional<std::string_view> workingDirectory) {
    // Example: "  /work/app \n" gives "/work/app" and " NULL " gives ".". The text that is kept
    // retains its case; only the comparison is lower-cased.
    std::string_view trimmed = text::trim(workingDirectory.value_or(std::string_view()));
    if (trimmed.empty()) return ".";
    std::string lowered = text::lower(trimmed);
    if (lowered == "undefined" || lowered == "null") return ".";
    return std::string(trimmed);
}

std::string stableID(std::string_view bytes) { return digest::sha256Hex(bytes).substr(0, 16); }

}  // namespace CursorSDKProto

}  // namespace relayden
