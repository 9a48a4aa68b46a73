#pragma once
// Connect streaming envelopes: one flags byte, a 32-bit big-endian payload
// length, the payload. The splitters hand an end-of-stream or compressed
// envelope on like any other; only the transport looks at the end-of-stream
// flag, to end the call there.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace relayden {

namespace ConnectProto {

constexpr std::size_t kEnvelopeHeaderSize = 5;
// The last envelope of a response; its payload carries the service's error, if any.
constexpr std::uint8_t kEndStreamFlag = 0x02;

// Throws RelaydenError::badRequest for a payload of 2^32 bytes or more.
std::string frame(std::string_view payload, std::uint8_t flags = 0);
// Payloads of the complete envelopes of a whole body; an incomplete last
// envelope and fewer than five trailing bytes are dropped.
std::vector<std::string> frames(std::string_view body);
// The same payloads, each viewed in the body and handed over in turn.
void forEachFrame(std::string_view body, const std::function<void(std::string_view payload)>& each);

}  // namespace ConnectProto

struct ConnectEnvelope {
    std::uint8_t flags = 0;
    std::string payload;

    bool endsStream() const { return flags & ConnectProto::kEndStreamFlag; }
};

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
    // The same, with each envelope's flags.
    std::vector<ConnectEnvelope> pushEnvelopes(std::string_view bytes);

    const std::string& buffer() const { return buffer_; }

private:
    std::string buffer_;
    std::size_t maxFrameLength_;
    std::uint64_t refusedLength_ = 0;
    bool failed_ = false;
};

}  // namespace relayden
