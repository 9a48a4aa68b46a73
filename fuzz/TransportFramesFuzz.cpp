// libFuzzer target: the agent service's bytes through the envelope splitters,
// the stream markers and the frame decoder. Whatever the bytes and however
// they are split, the incremental splitter agrees with the whole-body one, the
// decoder gives the same result frame by frame and from the whole body, every
// tool call's arguments can be written as JSON, and reading a payload costs
// at most a few times its size in memory, also when it is repeated to 1 MiB.

#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "model/RelaydenError.h"
#include "support/JSONWriter.h"
#include "transport/ConnectProto.h"
#include "transport/CursorSDKFrameDecoder.h"
#include "transport/CursorSDKStreamMarkers.h"
#include "transport/Proto.h"

namespace {

// Live heap bytes and their peak since the last reset, kept by the sanitizer's
// allocation hooks (libFuzzer runs the target on one thread).
long long liveBytes = 0;
long long peakBytes = 0;

void onAllocate(const volatile void*, std::size_t size) {
    liveBytes += static_cast<long long>(size);
    peakBytes = std::max(peakBytes, liveBytes);
}

void onFree(const volatile void* pointer) {
    liveBytes -= static_cast<long long>(__sanitizer_get_allocated_size(const_cast<const void*>(pointer)));
}

// Reads the payload as the transport and a caller would; aborts when that
// holds more than four times its size beyond a fixed allowance, which covers
// what the decoder's per-frame bound on tool calls lets one frame build.
void readCosts(std::string_view payload) {
    constexpr long long kAllowance = 4ll << 20;
    long long before = liveBytes;
    peakBytes = liveBytes;
    relayden::CursorSDKStreamMarkers::requestContext(payload);
    relayden::CursorSDKStreamMarkers::hasEndMarker(payload);
    relayden::CursorSDKStreamMarkers::hasToolCall(payload);
    {
        relayden::CursorSDKFrameDecoder decoder;
        decoder.push(payload);
    }
    if (peakBytes - before > kAllowance + 4 * static_cast<long long>(payload.size())) std::abort();
}

void checkCalls(const relayden::CursorSDKFrameDecoder& decoder) {
    for (const auto& call : decoder.toolCalls) {
        if (!relayden::JSONWriter::write(relayden::JSONValue(call.arguments), relayden::JSONStyle::compact())) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    __sanitizer_install_malloc_and_free_hooks(onAllocate, onFree);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte seeds the read sizes; the rest is what the service sent.
    unsigned seed = data[0];
    std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

    auto whole = relayden::ConnectProto::frames(body);
    relayden::IncrementalConnectFrameParser parser(4096);
    std::vector<std::string> split;
    bool refused = false;
    std::size_t at = 0;
    while (at < body.size() && !refused) {
        seed = seed * 1103515245u + 12345u;
        std::size_t step = 1 + (seed >> 16) % 64;
        if (step > body.size() - at) step = body.size() - at;
        try {
            for (auto& payload : parser.push(body.substr(at, step))) split.push_back(std::move(payload));
        } catch (const relayden::RelaydenError&) {
            refused = true;
        }
        at += step;
        if (parser.buffer().size() > relayden::ConnectProto::kEnvelopeHeaderSize + 4096 + 64) std::abort();
    }
    if (split.size() > whole.size()) std::abort();
    for (std::size_t i = 0; i < split.size(); ++i) {
        if (split[i] != whole[i]) std::abort();
    }
    if (!refused && split.size() != whole.size()) std::abort();

    relayden::CursorSDKFrameDecoder pushed;
    for (const auto& payload : whole) pushed.push(payload);
    if (!(relayden::CursorSDKFrameDecoder::decode(body) == pushed)) std::abort();
    checkCalls(pushed);

    // The bytes as one payload reach the decoder's deeper levels without an envelope.
    relayden::CursorSDKFrameDecoder direct;
    direct.push(body);
    checkCalls(direct);
    readCosts(body);
    // With the seed's top bit set, the bytes repeated to 1 MiB: a frame of many
    // updates when they are whole fields, whose cost shows at that size.
    if (data[0] & 0x80 && !body.empty()) {
        std::string repeated;
        while (repeated.size() + body.size() <= (1u << 20)) repeated.append(body);
        readCosts(repeated);
    }

    if (relayden::Proto::decodeFields(body).size() != relayden::Proto::decodeFieldViews(body).size()) std::abort();
    return 0;
}
