// libFuzzer target: the incremental reader must give the same answers as the
// pure parser on every prefix, whatever the bytes and however they are split,
// except that it refuses heads past its bound.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include "http/HTTPParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte seeds the read sizes; the rest is what the client sent.
    unsigned seed = data[0];
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    relayden::HTTPRequestReader reader(relayden::HTTPRequestReader::Limits{256, 4096});
    std::size_t at = 0;
    while (at < bytes.size()) {
        seed = seed * 1103515245u + 12345u;
        std::size_t step = 1 + (seed >> 16) % 64;
        if (step > bytes.size() - at) step = bytes.size() - at;
        auto piece = bytes.substr(at, step);
        // Half the reads receive a declared body in place, as the listener does.
        auto room = (seed >> 8) & 1 ? reader.bodySpace() : std::span<char>{};
        if (!room.empty()) {
            piece = piece.substr(0, room.size());
            std::memcpy(room.data(), piece.data(), piece.size());
            reader.commit(piece.size());
        } else {
            reader.append(piece);
        }
        at += piece.size();
        auto prefix = bytes.substr(0, at);
        // A head past its bound is never a request, whatever the pure parser makes of it.
        auto request = reader.request();
        if (request != relayden::HTTPParser::parse(prefix) && (request || !reader.exceedsLimits())) std::abort();
        if (reader.shouldSendContinue() != relayden::HTTPParser::shouldSendContinue(prefix)) std::abort();
    }
    return 0;
}
