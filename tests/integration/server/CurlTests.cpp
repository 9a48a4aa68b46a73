// curl as the client of the listener: chunk framing, large and chunked uploads.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "http/HTTPListener.h"
#include "server/ErrorAnswers.h"
#include "support/JSONReader.h"
#include "testlib/TestSupport.h"

namespace relayden {
namespace {

// Skips when curl is missing. The handler serves /stream as an event stream fed from frames. Every
// other path answers with the body's length and the Expect and Transfer-Encoding headers the
// listener saw.
class Curl : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::haveCommand("curl")) GTEST_SKIP() << "curl is not installed";
        listener = std::make_unique<HTTPListener>(
            [this](const HTTPRequest& request) -> RoutedHTTPResponse {
                if (request.path == "/stream") {
                    auto response = HTTPStreamResponse::eventStream(frames);
                    return response;
                }
                return HTTPResponse::json(JSONObject{{"length", static_cast<double>(request.body.size())},
                                                     {"expect", request.header("expect").value_or("")},
                                                     {"chunked", request.header("transfer-encoding").value_or("")}},
                                          200);
            },
            openAIErrorAnswers());
        listener->start(0);
        url = "http://127.0.0.1:" + std::to_string(*listener->port());
    }

    // Shared with the producer thread in the test, which pushes frames and then closes the queue
    // to end the stream.
    std::shared_ptr<FrameQueue> frames = std::make_shared<FrameQueue>();
    std::unique_ptr<HTTPListener> listener;
    std::string url;
};

TEST_F(Curl, RawChunkFramingOfAStream) {
    std::thread producer([this] {
        frames->push("data: {\"n\":1}\n\n");
        // The empty frame produces no chunk in the expected output below, since a zero-size chunk
        // would end the body.
        frames->push("");
        frames->push(std::string(256, 'z'));
        frames->push("data: [DONE]\n\n");
        frames->close();
    });
    auto out = testing::runCommand("curl -s --raw " + url + "/stream");
    producer.join();
    EXPECT_EQ(out.exitCode, 0);
    // --raw keeps the chunk framing. Sizes are in hex: the first frame is 15 bytes, written f; 256
    // is written 100; "data: [DONE]\n\n" is 14 bytes, written e; and 0 ends the body.
    EXPECT_EQ(out.output, "f\r\ndata: {\"n\":1}\n\n\r\n100\r\n" + std::string(256, 'z') + "\r\ne\r\ndata: [DONE]\n\n\r\n0\r\n\r\n");
}

TEST_F(Curl, LargeBodyBehindExpectContinueAndAChunkedUpload) {
    testing::TempDir dir;
    auto file = dir.path() / "body";
    std::ofstream(file) << std::string(5 * 1024 * 1024 + 7, 'q');
    // 5 MiB + 7 bytes is 5,242,887 bytes, sent with curl's Expect: 100-continue header. The body
    // must still arrive whole.
    auto expect = testing::runCommand("curl -s -H 'Expect: 100-continue' --data-binary @" + file.string() + " " + url + "/up");
    auto answer = JSONReader::parse(expect.output);
    EXPECT_EQ(*answer.getDouble("length"), 5 * 1024 * 1024 + 7);
    EXPECT_EQ(*answer.getString("expect"), "100-continue");
    // The same file uploaded with chunked transfer encoding, which the handler must see
    // reassembled to the same length.
    auto chunked = testing::runCommand("curl -s -H 'Transfer-Encoding: chunked' --data-binary @" + file.string() + " " + url + "/up");
    auto upload = JSONReader::parse(chunked.output);
    EXPECT_EQ(*upload.getDouble("length"), 5 * 1024 * 1024 + 7);
    EXPECT_EQ(*upload.getString("chunked"), "chunked");
}

}  // namespace
}  // namespace relayden
