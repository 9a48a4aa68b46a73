// What a hostile frame as large as the transport accepts costs the stream
// markers and the frame decoder: a small multiple of its size, measured as
// the growth of a child process's peak resident memory while it reads one.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "transport/ConnectProto.h"
#include "transport/CursorSDKFrameDecoder.h"
#include "transport/CursorSDKStreamMarkers.h"
#include "transport/Proto.h"

namespace relayden {
namespace {

constexpr std::size_t kFrameSize = IncrementalConnectFrameParser::kDefaultMaxFrameLength;

std::string nested(std::int64_t number, std::string_view body) { return Proto::messageField(number, body); }

// One field repeated as often as fits a frame once wrapped into its message.
std::string filled(std::string_view unit, const std::function<std::string(const std::string&)>& wrap) {
    // The length prefixes of a large body take at most three bytes more per level.
    std::size_t overhead = wrap("").size() + 16;
    std::size_t size = (kFrameSize - overhead) / unit.size() * unit.size();
    std::string body(unit);
    body.reserve(size);
    while (body.size() * 2 <= size) body += body;
    body.append(body, 0, size - body.size());
    return wrap(body);
}

std::string interactionUpdate(const std::string& update) { return nested(1, update); }

long statusKilobytes(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
    }
    return -1;
}

// A forked child that runs work and reports by how many bytes its peak
// resident memory grew meanwhile.
class PeakGrowth {
public:
    explicit PeakGrowth(const std::function<void()>& work) {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            long growth = -1;
            // Writing 5 resets the peak to the present resident size.
            if (std::ofstream("/proc/self/clear_refs") << "5") {
                long before = statusKilobytes("VmRSS:");
                work();
                growth = (statusKilobytes("VmHWM:") - before) * 1024;
            }
            (void)!write(fds[1], &growth, sizeof growth);
            _exit(0);
        }
        close(fds[1]);
        fd_ = fds[0];
    }

    // -1 when the child could not measure.
    long bytes() {
        long growth = -1;
        (void)!read(fd_, &growth, sizeof growth);
        close(fd_);
        int status = 0;
        waitpid(pid_, &status, 0);
        return growth;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

TEST(FrameCostTest, AHostileFrameCostsASmallMultipleOfItsSize) {
    struct Case {
        const char* name;
        std::string payload;
    };
    // A length-delimited field 2 of the ls tool (fields 2 > 2 > 13) with empty arguments.
    const std::string lsCall = nested(2, nested(2, nested(13, "")));
    const Case cases[] = {
        {"empty text deltas", filled(nested(1, Proto::stringField(1, "")), interactionUpdate)},
        {"two-byte fields", filled(Proto::varintField(1, 0), interactionUpdate)},
        {"tool calls without arguments", filled(lsCall, interactionUpdate)},
        {"a list of empty texts", filled(Proto::stringField(2, ""),
                                         [](const std::string& b) { return nested(2, nested(8, b)); })},
        {"a list of null values",
         filled(nested(1, Proto::varintField(1, 0)), [](const std::string& b) {
             std::string value = nested(6, b);
             std::string entry = Proto::stringField(1, "k") + nested(2, value);
             return nested(2, nested(11, Proto::stringField(5, "t") + nested(2, entry)));
         })},
    };
    // One child per kind, all at once: a 16 MiB frame takes seconds in a sanitizer build.
    std::vector<PeakGrowth> children;
    children.reserve(std::size(cases));
    for (const auto& c : cases) {
        children.emplace_back([&] {
            CursorSDKStreamMarkers::requestContext(c.payload);
            CursorSDKStreamMarkers::hasEndMarker(c.payload);
            CursorSDKStreamMarkers::hasToolCall(c.payload);
            CursorSDKFrameDecoder decoder;
            decoder.push(c.payload);
        });
    }
    for (std::size_t i = 0; i < children.size(); ++i) {
        const Case& c = cases[i];
        long growth = children[i].bytes();
        ASSERT_LE(c.payload.size(), kFrameSize) << c.name;
        ASSERT_GT(c.payload.size(), kFrameSize - 64) << c.name;
        ASSERT_GE(growth, 0) << c.name << ": the peak resident size could not be measured";
        EXPECT_LE(growth, static_cast<long>(3 * c.payload.size())) << c.name;
    }
}

}  // namespace
}  // namespace relayden
