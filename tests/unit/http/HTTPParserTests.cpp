/*
 * Checks the one-shot HTTPParser against hand-written buffers, then checks the incremental
 * HTTPRequestReader against the parser. HTTPParser::parse takes a whole buffer and returns an
 * optional request. The result is empty both when the buffer is still incomplete and when it can
 * never become a request. shouldSendContinue answers from the same kind of buffer. The property
 * test feeds sample requests to a reader in random pieces. After every piece, the reader's
 * request() and shouldSendContinue() must equal what the parser gives for the prefix received so
 * far, so the parser is the reference the reader must match. The other reader tests pin the memory
 * held for chunked bodies, early detection of malformed heads, and byte-exact size limits.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <span>

#include "http/HTTPParser.h"
#include "testlib/TestSupport.h"

namespace relayden {
namespace {

using namespace std::string_literals;

// Header names come back lowercased (Host becomes host), and a target with no '?' leaves query
// disengaged rather than holding an empty string.
TEST(HTTPParser, SimpleGet) {
    auto r = HTTPParser::parse("GET /v1/models HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->method, "GET");
    EXPECT_EQ(r->path, "/v1/models");
    EXPECT_FALSE(r->query);
    EXPECT_EQ(r->headers, (HTTPHeaders{{"host", "x"}}));
    EXPECT_EQ(r->body, "");
}

// One request-line case; when parses is false, the method, path and query fields are not compared.
struct LineCase {
    std::string buffer;
    bool parses;
    std::string method, path;
    std::optional<std::string> query;
};

// The method keeps the case it was sent in. The version may be missing, and runs of spaces or
// leading spaces are tolerated, but a leading blank line is refused. The target splits at its
// first '?', and an empty query reads as none. Absolute http/https targets shrink to path and
// query with the fragment dropped, and an authority with no path gives "/".
TEST(HTTPParser, RequestLinesAndTargets) {
    const LineCase cases[] = {
        {"get /a HTTP/1.1\r\n\r\n", true, "get", "/a", std::nullopt},
        {"GET /a\r\n\r\n", true, "GET", "/a", std::nullopt},
        {"GET\r\n\r\n", false, "", "", std::nullopt},
        {"GET  /a  HTTP/1.1\r\n\r\n", true, "GET", "/a", std::nullopt},
        {"  GET /a HTTP/1.1\r\n\r\n", true, "GET", "/a", std::nullopt},
        {"GET /v1/responses/r1/input_items?limit=2&order=asc HTTP/1.1\r\n\r\n", true, "GET",
         "/v1/responses/r1/input_items", "limit=2&order=asc"},
        {"GET /a? HTTP/1.1\r\n\r\n", true, "GET", "/a", std::nullopt},
        {"GET /a??b HTTP/1.1\r\n\r\n", true, "GET", "/a", "?b"},
        {"GET ? HTTP/1.1\r\n\r\n", true, "GET", "/", std::nullopt},
        {"GET http://127.0.0.1:8787/v1/models?x=1 HTTP/1.1\r\n\r\n", true, "GET", "/v1/models", "x=1"},
        {"GET http://127.0.0.1:8787 HTTP/1.1\r\n\r\n", true, "GET", "/", std::nullopt},
        {"GET https://h/p%20q?a#frag HTTP/1.1\r\n\r\n", true, "GET", "/p%20q", "a"},
        // Not a URL (bad port): read as a plain target.
        {"GET http://h:x/p?q HTTP/1.1\r\n\r\n", true, "GET", "http://h:x/p", "q"},
        {"\r\nGET /a HTTP/1.1\r\n\r\n", false, "", "", std::nullopt},
        {"GET /a HTTP/1.1\r\nX: \xff\r\n\r\n", false, "", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.buffer);
        auto r = HTTPParser::parse(c.buffer);
        // ASSERT returns from the whole test at the first case whose outcome differs, so the
        // fields below are only compared for a case that parsed as expected.
        ASSERT_EQ(r.has_value(), c.parses);
        if (!r) continue;
        EXPECT_EQ(r->method, c.method);
        EXPECT_EQ(r->path, c.path);
        EXPECT_EQ(r->query, c.query);
    }
}

// A line without a colon is skipped, and a repeated name keeps its last value (x-a ends as 2).
// Spaces and tabs around a value are trimmed, and " :e" yields an empty name. header() finds the
// lowercase names the parser stores whatever case it is asked in, but it misses a key stored in
// mixed case by hand.
TEST(HTTPParser, HeaderFields) {
    auto r = HTTPParser::parse("GET / HTTP/1.1\r\nX-A: 1\r\nno colon here\r\nx-a: 2\r\nPad: \t v \t\r\n :e\r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->headers, (HTTPHeaders{{"x-a", "2"}, {"pad", "v"}, {"", "e"}}));
    EXPECT_EQ(r->header("X-A"), "2");
    EXPECT_EQ(r->header("PAD"), "v");
    HTTPRequest manual;
    manual.headers["Content-Type"] = "x";
    EXPECT_FALSE(manual.header("content-type"));
}

// An empty expected means parse must return nothing; otherwise it is the exact decoded body.
struct BodyCase {
    std::string headers;
    std::string body;
    std::optional<std::string> expected;
};

// A Content-Length that is unreadable, empty, or too large to hold still parses, with an empty
// body. A sign, or values that disagree across lines or inside a comma list, refuses the request,
// while equal repeats are accepted. Bytes past the declared length stay out of the body. When the
// Transfer-Encoding list names chunked in any case, that framing wins over Content-Length. Chunk
// extensions and trailers are skipped. Bad or huge hex sizes, data overrunning its size, and a
// missing final CRLF give no request.
TEST(HTTPParser, Bodies) {
    const BodyCase cases[] = {
        {"Content-Length: abc\r\n", "xyz", ""},
        {"Content-Length:\r\n", "xyz", ""},
        // Signed, or two that disagree: whatever forwarded the request may have framed it otherwise.
        {"Content-Length: +5\r\n", "12345", std::nullopt},
        {"Content-Length: -1\r\n", "12345678", std::nullopt},
        {"Content-Length: 5\r\nContent-Length: 6\r\n", "123456", std::nullopt},
        {"Content-Length: 6\r\nX: 1\r\ncontent-length : 5\r\n", "123456", std::nullopt},
        {"Content-Length: 5\r\ncontent-length:5 \r\n", "123456", "12345"},
        {"Content-Length: 5, 5\r\n", "123456", "12345"},
        {"Content-Length: 5,6\r\n", "123456", std::nullopt},
        {"Content-Length: 5\r\n", "123", std::nullopt},
        {"Content-Length: 5\r\n", "1234567", "12345"},
        {"Content-Length: 99999999999999999999\r\n", "1", ""},
        {"Transfer-Encoding: gzip, Chunked\r\nContent-Length: 2\r\n", "3\r\nabc\r\n0\r\n\r\n", "abc"},
        {"Transfer-Encoding: chunked\r\n", "4\r\nWiki\r\n5;ext=1\r\npedia\r\n0\r\n\r\n", "Wikipedia"},
        {"Transfer-Encoding: chunked\r\n", "4\r\nWiki\r\n5;ext=1\r\npedia\r\n0\r\nTrailer: x\r\n\r\n", "Wikipedia"},
        {"Transfer-Encoding: chunked\r\n", "4\r\nWiki\r\n0\r\n", std::nullopt},
        {"Transfer-Encoding: chunked\r\n", "A\r\n0123456789\r\n0\r\n\r\n", "0123456789"},
        {"Transfer-Encoding: chunked\r\n", "-1\r\nx\r\n0\r\n\r\n", std::nullopt},
        {"Transfer-Encoding: chunked\r\n", "zz\r\nx\r\n0\r\n\r\n", std::nullopt},
        {"Transfer-Encoding: chunked\r\n", "\r\nx\r\n0\r\n\r\n", std::nullopt},
        {"Transfer-Encoding: chunked\r\n", "7fffffffffffffff\r\nabc\r\n0\r\n\r\n", std::nullopt},
        {"Transfer-Encoding: chunked\r\n", "ffffffffffffffff\r\nabc\r\n0\r\n\r\n", std::nullopt},
        {"Transfer-Encoding: chunked\r\n", "3\r\nabcX\r\n0\r\n\r\n", std::nullopt},
        {"Transfer-Encoding: chunked\r\n", "", std::nullopt},
        {"Transfer-Encoding: chunked\r\n", " 3 ; a\r\nabc\r\n0\r\n\r\n", "abc"},
    };
    for (const auto& c : cases) {
        // The case's header lines, the blank line that ends the head, then the raw body bytes.
        std::string buffer = "POST /x HTTP/1.1\r\n" + c.headers + "\r\n" + c.body;
        SCOPED_TRACE(buffer);
        auto r = HTTPParser::parse(buffer);
        // Only whether a request came back is compared first, so *c.expected is read only when one
        // is expected.
        ASSERT_EQ(r.has_value(), c.expected.has_value());
        if (r) {
            EXPECT_EQ(r->body, *c.expected);
        }
    }
}

// The answer is true only while Expect names 100-continue, the head is complete, and the body is
// still short. With Content-Length 10, any 0 to 9 body bytes give true and all 10 give false. It
// is false with no length or length 0, with no Expect, or before the head's blank line. The Expect
// token is matched case-insensitively inside a list. For chunked bodies, it stays true until the
// terminating zero chunk arrives.
TEST(HTTPParser, ShouldSendContinue) {
    auto head = "POST /x HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n"s;
    for (int n = 0; n < 10; ++n) EXPECT_TRUE(HTTPParser::shouldSendContinue(head + std::string(n, 'a'))) << n;
    EXPECT_FALSE(HTTPParser::shouldSendContinue(head + std::string(10, 'a')));
    EXPECT_FALSE(HTTPParser::shouldSendContinue("POST /x HTTP/1.1\r\nExpect: 100-continue\r\n\r\n"));
    EXPECT_FALSE(HTTPParser::shouldSendContinue("POST /x HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 0\r\n\r\n"));
    EXPECT_FALSE(HTTPParser::shouldSendContinue("POST /x HTTP/1.1\r\nContent-Length: 10\r\n\r\n"));
    EXPECT_FALSE(HTTPParser::shouldSendContinue("POST /x HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 10\r\n"));
    EXPECT_TRUE(HTTPParser::shouldSendContinue("POST /x HTTP/1.1\r\nExpect: foo, 100-Continue\r\nContent-Length: 3\r\n\r\n"));
    auto chunkedHead = "POST /x HTTP/1.1\r\nExpect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n"s;
    EXPECT_TRUE(HTTPParser::shouldSendContinue(chunkedHead));
    EXPECT_FALSE(HTTPParser::shouldSendContinue(chunkedHead + "1\r\na\r\n0\r\n\r\n"));
}

// Requests the property test cuts into reads: the table above plus real captures.
std::vector<std::string> sampleBuffers() {
    // Hand-written buffers covering leftover bytes, bad lengths, chunk extensions and trailers,
    // oversized chunks and bad leading lines, each cut at every kind of boundary by the property
    // test.
    std::vector<std::string> out = {
        "GET /v1/models HTTP/1.1\r\nHost: x\r\n\r\n",
        "POST /x HTTP/1.1\r\nContent-Length: 5\r\n\r\n1234567",
        "POST /x HTTP/1.1\r\nContent-Length: -1\r\n\r\n1234567",
        "POST /x HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: +7\r\n\r\n1234567",
        "POST /x HTTP/1.1\r\nContent-Length: 7\r\nExpect: 100-continue\r\nContent-Length: 8\r\n\r\n12345678",
        "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5;e\r\npedia\r\n0\r\nT: x\r\n\r\nGET",
        "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
        "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcX\r\n0\r\n\r\n",
        "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n7fffffffffffffff\r\nabc\r\n",
        "POST /x HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n0123456789",
        "\r\n\r\nGET / HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1\r\nX: \xc3\r\n\r\n",
    };
    // Enough chunks that the raw bytes of those decoded are dropped while more arrive.
    std::string chunks = "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    // 3E5 is hex for 997, so each of the 300 chunks carries 997 bytes of one letter plus its own
    // extension. The decoded body comes to 299,100 bytes.
    for (int i = 0; i < 300; ++i) chunks += "3E5;x=" + std::to_string(i) + "\r\n" + std::string(997, 'a' + i % 26) + "\r\n";
    out.push_back(chunks + "0\r\nT: x\r\n\r\n");
    for (const char* file : {"opencode.jsonl", "codex.jsonl"}) {
        for (const auto& capture : testing::readCapture(file)) {
            // The capture's body is re-serialized with dump(), and its original content-length and
            // transfer-encoding headers are dropped below because the framing is rebuilt here.
            std::string body = capture.get("body") ? capture.get("body")->dump() : "";
            std::string request = "POST " + *capture.getString("path") + " HTTP/1.1\r\n";
            if (auto headers = capture.getObject("headers"))
                for (const auto& [name, value] : *headers)
                    if (value.isString() && name != "content-length" && name != "transfer-encoding")
                        request += name + ": " + *value.stringValue() + "\r\n";
            // Framing alternates with the parity of out.size(), so captures are sent chunked and
            // with Content-Length in turn.
            if (out.size() % 2) {
                request += "Transfer-Encoding: chunked\r\n\r\n";
                for (std::size_t at = 0; at < body.size(); at += 1000) {
                    auto piece = body.substr(at, 1000);
                    char size[16];
                    // %zX writes the size in uppercase hex, so a full 1000-byte piece gets "3E8"
                    // and only the last piece is shorter.
                    std::snprintf(size, sizeof size, "%zX", piece.size());
                    request += std::string(size) + "\r\n" + piece + "\r\n";
                }
                request += "0\r\n\r\n";
            } else {
                request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
            }
            out.push_back(std::move(request));
            // The break leaves only the current file's loop, so the next file still adds one
            // request before its own check stops it.
            if (out.size() > 24) break;
        }
    }
    return out;
}

TEST(HTTPRequestReader, EverySplitGivesTheSameAnswersAsTheWholeBuffer) {
    // A fixed seed makes every split reproducible when an assertion fails.
    std::mt19937 random(20260514);
    for (const auto& buffer : sampleBuffers()) {
        // Buffers under 4096 bytes get 30 splittings each; larger ones get 3 to bound the run
        // time.
        bool small = buffer.size() < 4096;
        for (int round = 0; round < (small ? 30 : 3); ++round) {
            HTTPRequestReader reader;
            std::size_t at = 0;
            while (at < buffer.size()) {
                // Round 0 of a small buffer goes byte by byte. Rounds 1 to 14 use pieces of 1 to 7
                // bytes and rounds 15 to 29 use 1 to 600, since random() % 7 + 1 spans 1..7. Large
                // buffers use pieces of 1 to 4096 bytes.
                std::size_t step = small && round == 0 ? 1 : 1 + random() % (small ? (round < 15 ? 7 : 600) : 4096);
                auto piece = std::string_view(buffer).substr(at, step);
                // Odd rounds receive a declared body in place, as the listener does.
                auto room = round % 2 ? reader.bodySpace() : std::span<char>{};
                if (!room.empty()) {
                    // The piece is trimmed to the room offered, so bytes past the declared body
                    // reach the reader through append in a later step.
                    piece = piece.substr(0, room.size());
                    std::memcpy(room.data(), piece.data(), piece.size());
                    reader.commit(piece.size());
                } else {
                    reader.append(piece);
                }
                // at advances by what was actually handed over, which after trimming can be less
                // than step.
                at += piece.size();
                std::string_view prefix(buffer.data(), at);
                auto request = reader.request();
                // The reader's optional request must equal the parser's for every prefix,
                // including the empty answer for incomplete or refused prefixes.
                ASSERT_EQ(request, HTTPParser::parse(prefix)) << "prefix of " << at << " bytes";
                ASSERT_EQ(reader.shouldSendContinue(), HTTPParser::shouldSendContinue(prefix)) << at;
                if (at == buffer.size()) {
                    // Taking the request at the end must hand over the same request that request()
                    // reported.
                    ASSERT_EQ(reader.takeRequest(), request);
                }
            }
        }
    }
}

// A chunked body is held once: the raw bytes of each chunk go once it is decoded, however the
// body is cut into chunks, and nothing but the body is kept once the request is taken.
TEST(HTTPRequestReader, AChunkedBodyIsHeldOnce) {
    // A 7 MiB body, sent as 1792 chunks of 4096 bytes, as 7 chunks of 1 MiB, or as one chunk.
    const std::size_t body = std::size_t{7} << 20;
    for (std::size_t chunk : {std::size_t{4096}, std::size_t{1} << 20, body}) {
        SCOPED_TRACE(chunk);
        HTTPRequestReader reader;
        reader.append("POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n");
        char size[32];
        // The size line in hex; for 4096 this is "1000\r\n".
        std::snprintf(size, sizeof size, "%zX\r\n", chunk);
        const std::string framed = size + std::string(chunk, 'c') + "\r\n";
        // Read as the listener reads: 64 KiB at a time, the body counted after each read, as long
        // as it is (what a Content-Length would say), whatever room its growing took.
        for (std::size_t sent = 0; sent < body; sent += chunk) {
            for (std::size_t at = 0; at < framed.size(); at += 65536) {
                reader.append(std::string_view(framed).substr(at, 65536));
                reader.bodyBytes();
            }
            // After each whole chunk, the decoded count equals the bytes sent so far.
            ASSERT_EQ(reader.bodyBytes(), sent + chunk);
        }
        reader.append("0\r\n\r\n");
        EXPECT_EQ(reader.bodyBytes(), body);
        // The decoded body with the room its growing left, and little else.
        EXPECT_LT(reader.heldBytes(), body + body / 4);
        // All held bytes beyond the decoded body's buffer must stay under 1024.
        EXPECT_GT(reader.bodyHeldBytes() + 1024, reader.heldBytes());
        auto request = reader.takeRequest();
        ASSERT_TRUE(request);
        EXPECT_EQ(request->body, std::string(body, 'c'));
        // Once the request is taken, the reader keeps under 1024 bytes.
        EXPECT_LT(reader.heldBytes(), 1024u);
    }
}

// What can never be a request, whatever comes after it, is known once its head is complete.
TEST(HTTPRequestReader, MalformedHeads) {
    // A missing length value or an unreadable Content-Length is not malformed, because the parser
    // accepts those requests. Content-Length 05 beside 5 is malformed, so equal numbers written
    // differently count as disagreeing. Conflicting lengths under chunked framing are not
    // malformed. Chunk data followed by anything but CRLF is malformed as soon as those two bytes
    // arrive.
    const struct {
        std::string bytes;
        bool malformed;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n", false},
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", false},
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n12", false},
        {"POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n", false},
        {"POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\n12345", true},
        {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", true},
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 05\r\n\r\n12345", true},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nab", false},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcXY", true},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 1\r\ncontent-length: 2\r\n\r\n0\r\n", false},
        {"GET\r\n\r\n", true},
        {"\r\n\r\nGET / HTTP/1.1\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nX: \xc3\r\n\r\n", true},
    };
    for (const auto& c : cases) {
        HTTPRequestReader reader;
        reader.append(c.bytes);
        // Each case is judged after a single append, with nothing more to come.
        EXPECT_EQ(reader.malformed(), c.malformed) << c.bytes;
        if (c.malformed) {
            // A malformed buffer must never also yield a request.
            EXPECT_FALSE(reader.request()) << c.bytes;
        }
    }
}

TEST(HTTPRequestReader, Limits) {
    // Here 100 bounds the head and 1000 bounds the body, as the cases below show.
    HTTPRequestReader::Limits limits{100, 1000};
    HTTPRequestReader head(limits);
    // The head is still unfinished, yet it is already over 100 bytes, so it is refused before its
    // end arrives.
    head.append("GET / HTTP/1.1\r\nX: " + std::string(150, 'a'));
    EXPECT_TRUE(head.exceedsLimits());

    HTTPRequestReader declared(limits);
    // A declared length over the bound is refused from the head alone, before any body byte.
    declared.append("POST / HTTP/1.1\r\nContent-Length: 1001\r\n\r\n");
    EXPECT_TRUE(declared.exceedsLimits());

    HTTPRequestReader fits(limits);
    fits.append("POST / HTTP/1.1\r\nContent-Length: 1000\r\n\r\n");
    EXPECT_FALSE(fits.exceedsLimits());

    HTTPRequestReader chunks(limits);
    chunks.append("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n");
    // Twenty 64-byte chunks decode to 1280 bytes, past the 1000 bound. With no length declared in
    // advance, this is caught as chunks arrive.
    for (int i = 0; i < 20; ++i) chunks.append("40\r\n" + std::string(64, 'x') + "\r\n");
    EXPECT_TRUE(chunks.exceedsLimits());
}

// The head bound holds to the byte whatever pieces the reads deliver: a head of
// exactly 64 KiB is a request, one byte more is refused, as the listener reads them.
TEST(HTTPRequestReader, TheHeadBoundIsExactForEverySplit) {
    // headBytes counts the request line and headers up to, but not including, the closing
    // "\r\n\r\n". A head of 65536 is accepted, even though the buffer holds 65540 bytes.
    auto requestWithHead = [](std::size_t headBytes) {
        std::string head = "GET / HTTP/1.1\r\nX-Filler: ";
        head += std::string(headBytes - head.size(), 'f');
        return head + "\r\n\r\n";
    };
    const std::size_t bound = HTTPRequestReader::Limits{}.maxHeaderBytes;
    ASSERT_EQ(bound, 65536u);
    struct Case {
        std::size_t headBytes;
        bool accepted;
    };
    for (auto c : {Case{bound, true}, Case{bound + 1, false}, Case{bound + 4, false}, Case{2 * bound, false}}) {
        auto bytes = requestWithHead(c.headBytes);
        // The piece sizes put read boundaries on both sides of the bound and right at it.
        for (std::size_t piece : {bytes.size(), std::size_t{1000}, std::size_t{65536}, std::size_t{65535}, bound + 2}) {
            HTTPRequestReader reader;
            bool accepted = false, refused = false;
            // Reading stops at the first acceptance or refusal, as a listener would stop feeding
            // the reader.
            for (std::size_t at = 0; at < bytes.size() && !accepted && !refused; at += piece) {
                reader.append(std::string_view(bytes).substr(at, piece));
                accepted = reader.request().has_value();
                // A buffer counts as refused only when no request came back and the limits are
                // exceeded.
                refused = !accepted && reader.exceedsLimits();
            }
            EXPECT_EQ(accepted, c.accepted) << c.headBytes << " in pieces of " << piece;
            EXPECT_EQ(refused, !c.accepted) << c.headBytes << " in pieces of " << piece;
        }
    }
}

}  // namespace
}  // namespace relayden
