#pragma once
// HTTP/1.1 request parsing: the pure functions over the whole buffer of a
// connection, and HTTPRequestReader, which gives the same answers while
// resuming its work after each read instead of starting from the first byte.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/HTTPTypes.h"

namespace relayden {

namespace HTTPParser {
// The request once the buffer holds a whole well-formed one; nullopt when it does
// not yet, or never will.
std::optional<HTTPRequest> parse(std::string_view buffer);
// The client waits for "100 Continue": head complete, "100-continue" asked, body not all there.
bool shouldSendContinue(std::string_view buffer);

std::pair<std::string, std::optional<std::string>> requestTarget(std::string_view target);
HTTPHeaders headerFields(const std::vector<std::string_view>& lines);
bool transferEncodingIsChunked(const std::optional<std::string>& value);
std::optional<std::string> decodeChunkedBody(std::string_view body);
}  // namespace HTTPParser

class HTTPRequestReader {
public:
    struct Limits {
        std::size_t maxHeaderBytes = 64 * 1024;  // request line and header lines, before the blank line
        std::size_t maxBodyBytes = 64 * 1024 * 1024;
    };

    explicit HTTPRequestReader(Limits limits);
    HTTPRequestReader() : HTTPRequestReader(Limits{}) {}

    void append(std::string_view bytes);
    // Where the rest of a declared body can be received in place, never more than the
    // bytes still missing (so nothing after the body lands in it); empty until the head
    // is complete, and for chunked bodies or a head or declared length past its limit.
    std::span<char> bodySpace();
    // Makes the first `count` bytes written into bodySpace() part of what was received.
    void commit(std::size_t count);
    // Same answer as HTTPParser::parse over the bytes received so far, or nullopt for a
    // head (the bytes before its blank line) longer than maxHeaderBytes.
    std::optional<HTTPRequest> request();
    // request(), moving the body out of the buffer instead of copying it and letting the
    // rest of what was received go: the reader must not be used afterwards.
    std::optional<HTTPRequest> takeRequest();
    // Same answer as HTTPParser::shouldSendContinue over the bytes received so far.
    bool shouldSendContinue();
    // The head or the body is past its bound and the request is not complete.
    bool exceedsLimits();
    // The request without its body, once its head is complete and well formed.
    std::optional<HTTPRequest> head();
    // The body length the head declares; nullopt until the head is complete, and for a chunked body.
    std::optional<std::uint64_t> declaredBodyBytes();
    // The body received so far, as long as it is: for a chunked body its decoded bytes (kept or
    // not) and the raw bytes not decoded yet, so that once whole it counts as the same body sent
    // with a Content-Length.
    std::size_t bodyBytes();
    // The whole body has arrived (kept or not).
    bool bodyComplete();
    // From now on a chunked body is only decoded and counted, not kept: the request will not be
    // answered with it, only told whether it could ever have been.
    void discardBody();
    // Lowers the bound on the body (a caller the owner trusts less).
    void limitBody(std::size_t maxBodyBytes);
    // What the reader has allocated for the body so far: a declared body's room, or a chunked
    // body's decoded bytes with the room their growing left and the raw bytes not dropped yet.
    std::size_t bodyHeldBytes();
    // What the reader has allocated for the request so far.
    std::size_t heldBytes() const;
    // The head is complete and no bytes after it can make a request of it: its request line,
    // its encoding or its framing is broken (a signed or disputed Content-Length, a bad chunk).
    bool malformed();

private:
    enum class Body { unknown, malformed, length, chunked };
    enum class Chunks { needMore, done, failed };

    bool findHead();
    Chunks decodeChunks();
    // Raw bytes of a chunked body past the last decoded chunk: a chunk still arriving, or trailers.
    std::size_t undecodedBytes() const;
    std::optional<HTTPRequest> complete(bool moveBody);
    std::size_t bodyAreaSize() const;

    Limits limits_;
    std::string buffer_;
    // A declared body within the limit is kept apart from the head, sized once, so that
    // it can be received in place and handed over without being copied or slid.
    bool apart_ = false;
    std::string content_;
    std::size_t received_ = 0;  // bytes after the head; those past the body are only counted
    std::size_t dropped_ = 0;   // raw bytes of a chunked body dropped once decoded
    std::size_t scanFrom_ = 0;
    std::size_t headEnd_ = std::string::npos;  // offset of CR LF CR LF
    bool headDecoded_ = false;                 // header block is UTF-8 and the map is built
    bool requestLineOK_ = false;
    std::string method_;
    std::string path_;
    std::optional<std::string> query_;
    HTTPHeaders headers_;
    Body body_ = Body::unknown;
    std::int64_t length_ = 0;
    // Chunked decoding, resumed where the last call stopped (offsets into the body area).
    std::size_t chunkPos_ = 0;
    std::size_t lineScan_ = 0;
    std::size_t trailerScan_ = 0;
    bool inLastChunk_ = false;
    std::size_t lastChunkAfter_ = 0;
    Chunks chunkState_ = Chunks::needMore;
    std::string decoded_;
    bool discarding_ = false;
    std::size_t discarded_ = 0;  // decoded bytes not kept
};

}  // namespace relayden
