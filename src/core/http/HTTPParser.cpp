/*
 * Parses HTTP requests from raw bytes in two ways that must agree: HTTPParser's pure functions,
 * which take the whole buffer and return a request or nothing, and HTTPRequestReader, which is fed
 * bytes as they arrive and caches what it has found. Both share the helpers in the anonymous
 * namespace, so a conflicting Content-Length or a bad chunk size is judged the same way on either
 * path. The reader finds the head once (findHead). It then keeps a Content-Length body apart in
 * content_, filled through bodySpace and commit or through append, or it decodes a chunked body
 * step by step (decodeChunks) and drops raw bytes once they are decoded. The listener asks head(),
 * bodyBytes(), bodyHeldBytes() and exceedsLimits() while bytes arrive; takeRequest() then moves
 * the finished request out and releases the raw buffer.
 */
#include "http/HTTPParser.h"

#include <algorithm>

#include "support/CompilerWarnings.h"
#include "support/Text.h"

namespace relayden {

namespace {

// The head ends where this begins; the body area starts 4 bytes later, at headEnd + 4.
constexpr std::string_view kTerminator = "\r\n\r\n";
constexpr std::string_view kCRLF = "\r\n";
// Decoded chunks' raw bytes are dropped once they are this many at least.
constexpr std::size_t kDropDecodedFrom = 64 * 1024;

// The size of a chunk-size line: extensions after ";" ignored; nullopt when it is
// not UTF-8, empty, not hexadecimal or negative.
std::optional<std::int64_t> chunkSize(std::string_view line) {
    if (!text::isValidUTF8(line)) return std::nullopt;
    auto semicolon = line.find(';');
    // Only the text before any ";" is read, trimmed, in base 16: "1a;ext=x" gives 26.
    auto size = text::parseInt(text::trim(line.substr(0, semicolon)), 16);
    if (!size || *size < 0) return std::nullopt;
    return size;
}

// Enough bytes for `size` data bytes and their CR LF; never overflows.
bool holdsChunk(std::size_t available, std::int64_t size) {
    // available - 2 is the room left for data once the closing CR LF is set aside; comparing as
    // 64-bit unsigned keeps a huge size from wrapping. With 7 bytes available, size 5 fits and
    // size 6 does not.
    if (available < 2) return false;
    return static_cast<std::uint64_t>(size) <= static_cast<std::uint64_t>(available - 2);
}

// Splits a header value at every comma; the pieces keep their spaces, so callers trim them.
std::vector<std::string_view> tokens(std::string_view value) { return text::split(value, ',', SIZE_MAX, true); }

// Matches case-insensitively only because the pieces are lowered; `token` must be given in lower
// case. "gzip, Chunked" contains "chunked".
bool listContains(std::string_view value, std::string_view token) {
    for (auto piece : tokens(value))
        if (text::lower(text::trim(piece)) == token) return true;
    return false;
}

bool isURLCharacter(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// An absolute http(s) URL read the way URLComponents reads it: nullopt when the
// text is not a well-formed URL.
std::optional<std::pair<std::string, std::optional<std::string>>> absoluteTarget(std::string_view target) {
    // Every byte must be an allowed URL character, and each "%" must be followed by two hex
    // digits; a trailing "%2" is refused because i + 2 reaches the size.
    for (std::size_t i = 0; i < target.size(); ++i) {
        auto c = static_cast<unsigned char>(target[i]);
        if (!isURLCharacter(c)) return std::nullopt;
        if (c == '%' && (i + 2 >= target.size() || !isHexDigit(target[i + 1]) || !isHexDigit(target[i + 2])))
            return std::nullopt;
    }
    auto rest = target.substr(target.find("://") + 3);
    auto authorityEnd = rest.find_first_of("/?#");
    auto authority = rest.substr(0, authorityEnd);
    // Userinfo up to the last "@" is skipped, so only host and port are checked.
    auto hostPort = authority.substr(authority.rfind('@') == std::string_view::npos ? 0 : authority.rfind('@') + 1);
    std::string_view port;
    // For a bracketed IPv6 host, only ":port" may follow the closing bracket.
    if (!hostPort.empty() && hostPort.front() == '[') {
        auto close = hostPort.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        auto after = hostPort.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else {
        // Outside a bracketed host, any bracket makes the URL malformed.
        if (hostPort.find_first_of("[]") != std::string_view::npos) return std::nullopt;
        // The port runs from the first colon, so "h:1:2" gives the port "1:2", which the digit
        // check refuses.
        auto colon = hostPort.find(':');
        if (colon != std::string_view::npos) port = hostPort.substr(colon + 1);
    }
    for (char c : port)
        if (c < '0' || c > '9') return std::nullopt;
    if (authorityEnd == std::string_view::npos) return std::pair<std::string, std::optional<std::string>>{"/", std::nullopt};
    auto remainder = rest.substr(authorityEnd);
    auto hash = remainder.find('#');
    if (hash != std::string_view::npos) {
        if (remainder.find('#', hash + 1) != std::string_view::npos) return std::nullopt;
        remainder = remainder.substr(0, hash);
    }
    auto question = remainder.find('?');
    std::string path(remainder.substr(0, question));
    std::optional<std::string> query;
    if (question != std::string_view::npos) query = std::string(remainder.substr(question + 1));
    RELAYDEN_GCC12_STRING_INSERT_BEGIN
    if (path.empty()) path = "/";
    RELAYDEN_GCC12_STRING_INSERT_END
    return std::pair<std::string, std::optional<std::string>>{std::move(path), std::move(query)};
}

struct RequestLine {
    std::string method;
    std::string target;
};

std::optional<RequestLine> requestLine(std::string_view line) {
    // The first piece is the method and the second the target; a line with no space is refused.
    auto pieces = text::split(line, ' ', 2, true);
    if (pieces.size() < 2) return std::nullopt;
    return RequestLine{std::string(pieces[0]), std::string(pieces[1])};
}

// A Content-Length value: empty, or text that is not a number, counts as 0; a signed one
// ("+87", "-1") is malformed (nullopt), since whatever forwarded the request may have read it otherwise.
std::optional<std::int64_t> lengthValue(std::string_view value) {
    // An empty value and text that does not parse both count as 0, so such a request is read as
    // having no body.
    if (value.empty()) return 0;
    if (value.front() == '+' || value.front() == '-') return std::nullopt;
    return text::parseInt(value).value_or(0);
}

// The body length the head declares; nullopt when it is malformed, or when two Content-Length
// values disagree, on lines of their own (the map keeps only the last) or in one list ("5, 6").
// A list that agrees ("5, 5", as a proxy joining repeated fields writes it) is its one value.
std::optional<std::int64_t> declaredLength(const std::vector<std::string_view>& lines, const HTTPHeaders& headers) {
    // The raw lines are scanned because the header map keeps only the last Content-Length. Every
    // comma piece on every such line must equal the first piece, so "5, 5" gives 5, while "5" and
    // "6" on separate lines give nullopt.
    std::optional<std::string_view> first;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto colon = lines[i].find(':');
        if (colon == std::string_view::npos ||
            !text::equalsIgnoringASCIICase(text::trim(lines[i].substr(0, colon)), "content-length"))
            continue;
        for (auto piece : tokens(lines[i].substr(colon + 1))) {
            auto value = text::trim(piece);
            if (first && *first != value) return std::nullopt;
            first = value;
        }
    }
    // With no Content-Length header at all, the body is empty.
    if (headers.find("content-length") == headers.end()) return 0;
    return lengthValue(first.value_or(std::string_view()));
}

std::optional<std::string> headerValue(const HTTPHeaders& headers, const char* name) {
    auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

}  // namespace

namespace HTTPParser {

// An absolute URL that absoluteTarget refuses is not rejected; it falls through to the plain split
// below.
std::pair<std::string, std::optional<std::string>> requestTarget(std::string_view target) {
    if (text::startsWith(target, "http://") || text::startsWith(target, "https://")) {
        if (auto absolute = absoluteTarget(target)) return std::move(*absolute);
    }
    // The split is at the first "?". An empty target yields no pieces and is read as "/".
    auto pieces = text::split(target, '?', 1, true);
    if (pieces.empty()) return {"/", std::nullopt};
    if (pieces.size() == 1) return {std::string(pieces[0]), std::nullopt};
    return {std::string(pieces[0]), std::string(pieces[1])};
}

HTTPHeaders headerFields(const std::vector<std::string_view>& lines) {
    HTTPHeaders headers;
    // lines[0] is the request line, so header fields start at index 1.
    if (lines.size() < 2) return headers;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto line = lines[i];
        if (line.empty()) continue;
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        // Names are trimmed and lowered. A repeated name keeps its last value, and lines with no
        // colon are skipped.
        headers[text::lower(text::trim(line.substr(0, colon)))] = std::string(text::trim(line.substr(colon + 1)));
    }
    return headers;
}

bool transferEncodingIsChunked(const std::optional<std::string>& value) {
    return value && listContains(*value, "chunked");
}

// Each pass reads a size line, appends that many bytes and expects CR LF after them. The zero-size
// chunk ends the body when CR LF follows it directly or when a blank line ends the trailers:
// "3\r\nabc\r\n0\r\n\r\n" gives "abc".
std::optional<std::string> decodeChunkedBody(std::string_view body) {
    std::size_t pos = 0;
    std::string out;
    for (;;) {
        // Running out of bytes before the zero-size chunk gives nullopt, so an incomplete body and
        // a malformed one look alike here.
        if (pos == body.size()) return std::nullopt;
        auto lineEnd = body.find(kCRLF, pos);
        if (lineEnd == std::string_view::npos) return std::nullopt;
        auto size = chunkSize(body.substr(pos, lineEnd - pos));
        if (!size) return std::nullopt;
        auto after = body.substr(lineEnd + 2);
        if (*size == 0) {
            if (text::startsWith(after, kCRLF) || after.find(kTerminator) != std::string_view::npos) return out;
            return std::nullopt;
        }
        if (!holdsChunk(after.size(), *size)) return std::nullopt;
        auto n = static_cast<std::size_t>(*size);
        out.append(after.substr(0, n));
        if (after.substr(n, 2) != kCRLF) return std::nullopt;
        pos = lineEnd + 2 + n + 2;
    }
}

std::optional<HTTPRequest> parse(std::string_view buffer) {
    // No terminator yet means the head is incomplete, and a head that is not UTF-8 is refused
    // outright.
    auto headEnd = buffer.find(kTerminator);
    if (headEnd == std::string_view::npos) return std::nullopt;
    auto head = buffer.substr(0, headEnd);
    auto bodyArea = buffer.substr(headEnd + 4);
    if (!text::isValidUTF8(head)) return std::nullopt;
    auto lines = text::components(head, kCRLF);
    auto line = requestLine(lines[0]);
    if (!line) return std::nullopt;
    auto [path, query] = requestTarget(line->target);
    auto headers = headerFields(lines);
    std::string body;
    // Chunked Transfer-Encoding takes precedence over any Content-Length.
    if (transferEncodingIsChunked(headerValue(headers, "transfer-encoding"))) {
        auto decoded = decodeChunkedBody(bodyArea);
        if (!decoded) return std::nullopt;
        body = std::move(*decoded);
    } else {
        auto length = declaredLength(lines, headers);
        if (!length) return std::nullopt;
        // A short body is not yet a request; bytes past the declared length are ignored.
        if (bodyArea.size() < static_cast<std::uint64_t>(*length)) return std::nullopt;
        body = std::string(bodyArea.substr(0, static_cast<std::size_t>(*length)));
    }
    return HTTPRequest{std::move(line->method), std::move(path), std::move(query),
                       std::move(headers),      std::move(body), nullptr, nullptr};
}

// True only while a request that asked for "100-continue" still lacks part of its body. No head,
// no headers, a malformed or zero length, or a body that is already whole all give false.
bool shouldSendContinue(std::string_view buffer) {
    auto headEnd = buffer.find(kTerminator);
    if (headEnd == std::string_view::npos) return false;
    auto head = buffer.substr(0, headEnd);
    if (!text::isValidUTF8(head)) return false;
    auto lines = text::components(head, kCRLF);
    auto headers = headerFields(lines);
    if (headers.empty()) return false;
    auto expect = headerValue(headers, "expect");
    if (!expect || !listContains(*expect, "100-continue")) return false;
    auto bodyArea = buffer.substr(headEnd + 4);
    // A chunked body asks for continue until it decodes whole, even when its chunk framing is bad.
    if (transferEncodingIsChunked(headerValue(headers, "transfer-encoding"))) return !decodeChunkedBody(bodyArea);
    auto length = declaredLength(lines, headers);
    if (!length || *length <= 0) return false;
    return bodyArea.size() < static_cast<std::uint64_t>(*length);
}

}  // namespace HTTPParser

// Incremental reading. Every cached result depends only on bytes that later reads
// cannot change, so it equals what the pure functions find on the grown buffer.

HTTPRequestReader::HTTPRequestReader(Limits limits) : limits_(limits) {}

// Until the body is kept apart, every byte goes to buffer_. After that, bytes fill content_ up to
// the declared length, and any excess is only counted. With 10 declared and 8 received, appending
// 5 bytes copies 2 and leaves received_ at 13.
void HTTPRequestReader::append(std::string_view bytes) {
    if (!apart_) {
        buffer_.append(bytes);
        return;
    }
    // length_ is non-negative here, since apart_ is set only for a valid Content-Length within
    // maxBodyBytes.
    auto declared = static_cast<std::size_t>(length_);
    if (received_ < declared) {
        auto n = std::min(bytes.size(), declared - received_);
        if (content_.size() < received_ + n) content_.resize(received_ + n);
        bytes.copy(content_.data() + received_, n);
    }
    received_ += bytes.size();
}

std::span<char> HTTPRequestReader::bodySpace() {
    auto declared = static_cast<std::size_t>(length_);
    if (!findHead() || !apart_ || received_ >= declared) return {};
    // Pages are written (zero-filled) only a step ahead of what has arrived: a client that
    // declares a large body and sends little of it holds address space, not memory.
    constexpr std::size_t kStep = 1 << 20;
    // Declaring 10 MiB with nothing received resizes content_ to only 1 MiB.
    auto want = std::min(declared, received_ + kStep);
    if (content_.size() < want) content_.resize(want);
    return {content_.data() + received_, content_.size() - received_};
}

// Trusts `count` to be at most the size of the span bodySpace last returned.
void HTTPRequestReader::commit(std::size_t count) { received_ += count; }

// When kept apart, this counts what arrived, possibly past the declared length. Otherwise it is
// the bytes after the head plus those dropped after decoding; either way the head must already
// have been found.
std::size_t HTTPRequestReader::bodyAreaSize() const {
    return apart_ ? received_ : buffer_.size() - (headEnd_ + 4) + dropped_;
}

// Once found, the head is cached; each miss resumes the scan from scanFrom_ instead of rescanning
// the whole buffer.
bool HTTPRequestReader::findHead() {
    if (headEnd_ != std::string::npos) return true;
    auto at = std::string_view(buffer_).find(kTerminator, scanFrom_);
    if (at == std::string_view::npos) {
        // Backing up 3 bytes finds a terminator split across reads, such as "\r\n\r" followed by
        // "\n".
        scanFrom_ = buffer_.size() >= 3 ? buffer_.size() - 3 : 0;
        return false;
    }
    headEnd_ = at;
    auto head = std::string_view(buffer_).substr(0, at);
    // A head that is not UTF-8 still counts as found, so malformed() can report it.
    if (!text::isValidUTF8(head)) {
        body_ = Body::malformed;
        return true;
    }
    headDecoded_ = true;
    auto lines = text::components(head, kCRLF);
    headers_ = HTTPParser::headerFields(lines);
    // A bad request line leaves requestLineOK_ false, but the headers are still decoded for the
    // head checks.
    if (auto line = requestLine(lines[0])) {
        requestLineOK_ = true;
        method_ = std::move(line->method);
        auto [path, query] = HTTPParser::requestTarget(line->target);
        path_ = std::move(path);
        query_ = std::move(query);
    }
    if (HTTPParser::transferEncodingIsChunked(headerValue(headers_, "transfer-encoding"))) {
        body_ = Body::chunked;
    } else {
        auto length = declaredLength(lines, headers_);
        length_ = length.value_or(0);
        body_ = length ? Body::length : Body::malformed;
        // A large body is allocated once instead of grown by doubling, each step copying and faulting in pages.
        if (body_ == Body::length && static_cast<std::uint64_t>(length_) <= limits_.maxBodyBytes &&
            headEnd_ <= limits_.maxHeaderBytes) {
            // The body is kept apart only within both limits, so an oversized declaration reserves
            // nothing and exceedsLimits reports it. apart_ must be set before append so the early
            // bytes go to content_, and buffer_ is cut only afterwards because `already` views it.
            auto already = std::string_view(buffer_).substr(headEnd_ + 4);
            content_.reserve(static_cast<std::size_t>(length_));
            apart_ = true;
            append(already);
            buffer_.resize(headEnd_ + 4);
        }
    }
    return true;
}

// Failed and done are sticky. chunkPos_, lineScan_ and lastChunkAfter_ are offsets into the body
// area of buffer_, so each call resumes where the last one stopped.
HTTPRequestReader::Chunks HTTPRequestReader::decodeChunks() {
    if (chunkState_ != Chunks::needMore) return chunkState_;
    auto body = std::string_view(buffer_).substr(headEnd_ + 4);
    for (;;) {
        // After the zero-size chunk, only the end of the trailers is awaited; trailerScan_ resumes
        // the search.
        if (inLastChunk_) {
            auto after = body.substr(lastChunkAfter_);
            if (text::startsWith(after, kCRLF)) return chunkState_ = Chunks::done;
            auto found = after.find(kTerminator, trailerScan_);
            if (found != std::string_view::npos) return chunkState_ = Chunks::done;
            // Backs up 3 bytes so a terminator split across reads is still found.
            trailerScan_ = after.size() >= 3 ? after.size() - 3 : 0;
            return Chunks::needMore;
        }
        if (chunkPos_ == body.size()) return Chunks::needMore;
        auto lineEnd = body.find(kCRLF, std::max(chunkPos_, lineScan_));
        if (lineEnd == std::string_view::npos) {
            // Backs up 1 byte in case a CR at the end is completed by an LF in the next read.
            lineScan_ = body.size() >= 1 ? body.size() - 1 : 0;
            return Chunks::needMore;
        }
        auto size = chunkSize(body.substr(chunkPos_, lineEnd - chunkPos_));
        if (!size) return chunkState_ = Chunks::failed;
        auto afterStart = lineEnd + 2;
        if (*size == 0) {
            inLastChunk_ = true;
            lastChunkAfter_ = afterStart;
            trailerScan_ = 0;
            continue;
        }
        auto after = body.substr(afterStart);
        // A chunk whose data has not all arrived is retried on the next call, without changing the
        // state.
        if (!holdsChunk(after.size(), *size)) return Chunks::needMore;
        auto n = static_cast<std::size_t>(*size);
        if (after.substr(n, 2) != kCRLF) return chunkState_ = Chunks::failed;
        // After discardBody, chunk data is only counted, yet its framing is still checked.
        if (discarding_)
            discarded_ += n;
        else
            decoded_.append(after.substr(0, n));
        chunkPos_ = afterStart + n + 2;
        lineScan_ = chunkPos_;
        // Once decoded, the raw bytes go, whenever dropping them moves fewer bytes than it drops:
        // a chunked body is held once, not raw and decoded.
        if (chunkPos_ >= kDropDecodedFrom && chunkPos_ >= body.size() - chunkPos_) {
            // At 70000 decoded with 80000 in the area, the 10000 left to move are fewer than the
            // 70000 dropped, so the erase happens; with 200000 in the area it waits. dropped_
            // keeps bodyAreaSize counting the erased bytes.
            buffer_.erase(headEnd_ + 4, chunkPos_);
            dropped_ += chunkPos_;
            chunkPos_ = lineScan_ = 0;
            // The room a large chunk took goes with it.
            if (buffer_.capacity() > 2 * buffer_.size() + kDropDecodedFrom) buffer_.shrink_to_fit();
            // The offsets were reset to 0, so the view is rebuilt over the shortened buffer.
            body = std::string_view(buffer_).substr(headEnd_ + 4);
        }
    }
}

// Shared by request(), which copies and leaves the reader usable, and takeRequest(), which moves
// the parsed fields out and so must end the reader's use.
std::optional<HTTPRequest> HTTPRequestReader::complete(bool moveBody) {
    if (!findHead() || body_ == Body::malformed || !requestLineOK_) return std::nullopt;
    // However the reads split the bytes: a head past the bound is never a request.
    if (headEnd_ > limits_.maxHeaderBytes) return std::nullopt;
    std::string body;
    if (body_ == Body::chunked) {
        if (decodeChunks() != Chunks::done) return std::nullopt;
        // A chunked body is taken from decoded_; after discardBody this holds none of the body.
        body = moveBody ? std::move(decoded_) : decoded_;
    } else {
        if (bodyAreaSize() < static_cast<std::uint64_t>(length_)) return std::nullopt;
        // A body kept apart is content_, trimmed to the declared length by append; otherwise its
        // first length_ bytes are cut from buffer_.
        if (apart_)
            body = moveBody ? std::move(content_) : content_;
        else
            body = buffer_.substr(headEnd_ + 4, static_cast<std::size_t>(length_));
    }
    if (!moveBody) return HTTPRequest{method_, path_, query_, headers_, std::move(body), nullptr, nullptr};
    // What was received besides the body (a chunked body's framing, bytes after it) is let go now,
    // not when the request has been answered.
    std::string().swap(buffer_);
    return HTTPRequest{std::move(method_),  std::move(path_), std::move(query_),
                       std::move(headers_), std::move(body),  nullptr, nullptr};
}

std::optional<HTTPRequest> HTTPRequestReader::request() { return complete(false); }

std::optional<HTTPRequest> HTTPRequestReader::takeRequest() { return complete(true); }

// Gives the same answer as HTTPParser::shouldSendContinue, from the cached head. headDecoded_ is
// false for a head that is not UTF-8.
bool HTTPRequestReader::shouldSendContinue() {
    if (!findHead() || !headDecoded_ || headers_.empty()) return false;
    auto expect = headerValue(headers_, "expect");
    if (!expect || !listContains(*expect, "100-continue")) return false;
    if (body_ == Body::chunked) return decodeChunks() != Chunks::done;
    if (body_ != Body::length || length_ <= 0) return false;
    return bodyAreaSize() < static_cast<std::uint64_t>(length_);
}

// An incomplete chunked body is not malformed; only bad framing, a bad length or a bad request
// line is.
bool HTTPRequestReader::malformed() {
    if (!findHead()) return false;
    if (body_ == Body::malformed || !requestLineOK_) return true;
    return body_ == Body::chunked && decodeChunks() == Chunks::failed;
}

// Available as soon as the head is complete, before any body, so the head check can run; only the
// header bound is applied here.
std::optional<HTTPRequest> HTTPRequestReader::head() {
    if (!findHead() || body_ == Body::malformed || !requestLineOK_ || headEnd_ > limits_.maxHeaderBytes)
        return std::nullopt;
    return HTTPRequest{method_, path_, query_, headers_, {}, nullptr, nullptr};
}

// Known only for a Content-Length body: chunked, malformed or not-yet-found heads give nullopt.
std::optional<std::uint64_t> HTTPRequestReader::declaredBodyBytes() {
    if (!findHead() || body_ != Body::length) return std::nullopt;
    return static_cast<std::uint64_t>(length_);
}

// Counts raw bytes not yet turned into chunk data, such as a partial size line, a partial chunk or
// the trailers; it is called only once the head is found.
std::size_t HTTPRequestReader::undecodedBytes() const {
    if (chunkState_ == Chunks::done) return 0;
    // Offsets into the body area as it stands in the buffer (decoded raw bytes may be dropped).
    const std::size_t area = buffer_.size() - (headEnd_ + 4);
    const std::size_t from = inLastChunk_ ? lastChunkAfter_ : chunkPos_;
    return area > from ? area - from : 0;
}

// A chunked body counts as it arrives, decoded, discarded or still raw, so the limits act before a
// large chunk completes. A declared body is capped at its length.
std::size_t HTTPRequestReader::bodyBytes() {
    if (!findHead()) return 0;
    if (body_ == Body::chunked) {
        decodeChunks();
        return decoded_.size() + discarded_ + undecodedBytes();
    }
    return std::min(bodyAreaSize(), static_cast<std::size_t>(length_));
}

// A malformed body is never complete.
bool HTTPRequestReader::bodyComplete() {
    if (!findHead()) return false;
    if (body_ == Body::chunked) return decodeChunks() == Chunks::done;
    return body_ == Body::length && bodyAreaSize() >= static_cast<std::uint64_t>(length_);
}

// Already decoded bytes move into the count and their memory is freed, so bodyBytes stays the
// same.
void HTTPRequestReader::discardBody() {
    discarding_ = true;
    discarded_ += decoded_.size();
    std::string().swap(decoded_);
}

// Only ever lowers the bound. Whether a declared body was kept apart was already decided in
// findHead under the bound in force then; exceedsLimits uses the lowered one.
void HTTPRequestReader::limitBody(std::size_t maxBodyBytes) {
    limits_.maxBodyBytes = std::min(limits_.maxBodyBytes, maxBodyBytes);
}

// This is the memory the body holds. A body kept apart holds its whole declared length, since
// content_ reserved it; a chunked body holds decoded_'s capacity plus the raw buffer's capacity
// past the head.
std::size_t HTTPRequestReader::bodyHeldBytes() {
    if (!findHead()) return 0;
    // A declared body's room is taken once, as declared.
    if (apart_) return static_cast<std::size_t>(length_);
    if (body_ == Body::chunked) {
        decodeChunks();
        return decoded_.capacity() + buffer_.capacity() - std::min(buffer_.capacity(), headEnd_ + 4);
    }
    return bodyAreaSize();
}

// Unlike bodyHeldBytes, this includes the head and the spare capacity of all three buffers.
std::size_t HTTPRequestReader::heldBytes() const {
    return buffer_.capacity() + content_.capacity() + decoded_.capacity();
}

bool HTTPRequestReader::exceedsLimits() {
    // Without a terminator, more than maxHeaderBytes + 3 bytes means the head cannot end within
    // the bound. With a bound of 8192, 8196 bytes and no terminator already exceed it.
    if (!findHead()) return buffer_.size() > limits_.maxHeaderBytes + 3;
    if (headEnd_ > limits_.maxHeaderBytes) return true;
    if (body_ == Body::length) return static_cast<std::uint64_t>(length_) > limits_.maxBodyBytes;
    if (body_ == Body::chunked) return bodyBytes() > limits_.maxBodyBytes;
    // For a malformed length, the bytes after the head are measured against the body bound.
    return bodyAreaSize() > limits_.maxBodyBytes;
}

}  // namespace relayden
