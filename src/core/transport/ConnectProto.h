#pragma once
// Connect streaming envelopes: one flags byte, a 32-bit big-endian payload
// length, the payload. Flags are written but never interpreted, so an
// end-of-stream or compressed envelope is handed on like any other.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace relayden {

namespace ConnectProto {

constexpr std::size_t kEnvelopeHeaderSize = 5;

// Throws RelaydenError::badRequest for a payload of 2^32 bytes or more.
std::string frame(std::string_view payload, std::uint8_t flags = 0);
// Payloads of the complete envelopes of a whole body; an incomplete last
// envelope and fewer than five trailing bytes are dropped.
std::vector<std::string> frames(std::string_view body);

}  // namespace ConnectProto

// Splits a body that arrives in pieces. Holds at most one incomplete envelope;
// a declared length above maxFrameLength fails the stream instead of waiting
// for (and buffering) that many bytes.
class IncrementalConnectFrameParser {
public:
    static constexpr std::size_t kDefaultMaxFrameLength = 16u << 20;

    explicit IncrementalConnectFrameParser(std::size_t maxFrameLength = kDefaultMaxFrameLength)
        : maxFrameLength_(maxFrameLength) {}

    // The payloads completed by these bytes, in order. Throws
    // RelaydenError::transport when an envelope declares a length over the
    // limit; the parser then refuses every later push the same way.
    std::vector<std::string> push(std::string_view bytes);

    const std::string& buffer() const { return buffer_; }

private:
    std::string buffer_;
    std::size_t maxFrameLength_;
    std::uint64_t refusedLength_ = 0;
    bool failed_ = false;
};

}  // namespace relayden
