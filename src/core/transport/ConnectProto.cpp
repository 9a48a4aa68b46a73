/*
 * Builds and splits Connect envelopes, each a flags byte, a four-byte big-endian length and the
 * payload. frame writes one envelope, while frames and forEachFrame walk a whole body and stop at
 * the first envelope that is cut short. IncrementalConnectFrameParser keeps leftover bytes in
 * buffer_ between pushes. It checks each declared length against its limit before waiting for the
 * payload, and once it refuses a length it stays failed.
 */
#include "transport/ConnectProto.h"

#include "model/RelaydenError.h"

namespace relayden {

namespace {

// Skips the flags byte and reads the next four bytes, most significant first; the caller must
// leave five bytes from offset. For example, 00 00 01 2C gives 300.
std::uint32_t bigEndianLength(std::string_view bytes, std::size_t offset) {
    std::uint32_t length = 0;
    for (std::size_t i = 1; i < ConnectProto::kEnvelopeHeaderSize; ++i) {
        length = length << 8 | static_cast<unsigned char>(bytes[offset + i]);
    }
    return length;
}

RelaydenError oversizedFrame(std::uint64_t length, std::size_t limit) {
    return RelaydenError::transport("Connect frame of " + std::to_string(length) + " bytes exceeds the limit of " +
                                    std::to_string(limit) + " bytes.");
}

}  // namespace

namespace ConnectProto {

std::string frame(std::string_view payload, std::uint8_t flags) {
    // The length field holds 32 bits, so a larger payload cannot be described.
    if (payload.size() > UINT32_MAX) {
        throw RelaydenError::badRequest("Connect message of " + std::to_string(payload.size()) +
                                        " bytes is too large for one envelope.");
    }
    auto length = static_cast<std::uint32_t>(payload.size());
    std::string out;
    out.reserve(kEnvelopeHeaderSize + payload.size());
    out.push_back(static_cast<char>(flags));
    // Shifts 24, 16, 8 and 0 write the most significant byte first; a length of 300 comes out as
    // 00 00 01 2C.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((length >> shift) & 0xFF));
    out.append(payload);
    return out;
}

std::vector<std::string> frames(std::string_view body) {
    std::vector<std::string> payloads;
    forEachFrame(body, [&](std::string_view payload) { payloads.emplace_back(payload); });
    return payloads;
}

void forEachFrame(std::string_view body, const std::function<void(std::string_view payload)>& each) {
    std::size_t offset = 0;
    // offset only moves past envelopes already checked to fit, so it never passes body.size() and
    // the subtraction cannot wrap.
    while (body.size() - offset >= kEnvelopeHeaderSize) {
        std::uint32_t length = bigEndianLength(body, offset);
        std::size_t start = offset + kEnvelopeHeaderSize;
        // A truncated last envelope ends the walk, and its bytes are dropped.
        if (length > body.size() - start) break;
        each(body.substr(start, length));
        offset = start + length;
    }
}

}  // namespace ConnectProto

std::vector<std::string> IncrementalConnectFrameParser::push(std::string_view bytes) {
    std::vector<std::string> payloads;
    for (auto& envelope : pushEnvelopes(bytes)) payloads.push_back(std::move(envelope.payload));
    return payloads;
}

std::vector<ConnectEnvelope> IncrementalConnectFrameParser::pushEnvelopes(std::string_view bytes) {
    // A failed parser repeats the original refusal, with the refused length, instead of parsing
    // again.
    if (failed_) throw oversizedFrame(refusedLength_, maxFrameLength_);
    buffer_.append(bytes);
    std::vector<ConnectEnvelope> envelopes;
    // Envelopes are cut from the front by offset and the buffer shortened once,
    // so a push holding many small envelopes costs linear time.
    std::size_t offset = 0;
    while (buffer_.size() - offset >= ConnectProto::kEnvelopeHeaderSize) {
        std::uint32_t length = bigEndianLength(buffer_, offset);
        // The check runs on the header alone, so an oversized length fails before any of its
        // payload is buffered.
        if (length > maxFrameLength_) {
            failed_ = true;
            refusedLength_ = length;
            buffer_.clear();
            buffer_.shrink_to_fit();
            throw oversizedFrame(length, maxFrameLength_);
        }
        std::size_t start = offset + ConnectProto::kEnvelopeHeaderSize;
        // Not all of the payload is here yet, so the header stays in the buffer for the next push.
        if (length > buffer_.size() - start) break;
        envelopes.push_back(ConnectEnvelope{static_cast<std::uint8_t>(buffer_[offset]),
                                            std::string(std::string_view(buffer_).substr(start, length))});
        offset = start + length;
    }
    // One erase for the whole push leaves only an incomplete envelope, or fewer than five bytes.
    buffer_.erase(0, offset);
    return envelopes;
}

}  // namespace relayden
