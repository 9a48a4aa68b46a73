#include <gtest/gtest.h>

#include "http/HostHeader.h"

namespace relayden {
namespace {

TEST(HostHeader, OnlyLoopbackNames) {
    struct Case {
        const char* host;
        bool served;
    };
    const Case cases[] = {
        {"127.0.0.1:8787", true},
        {"localhost:8787", true},
        {"LocalHost:8787", true},
        {"[::1]:8787", true},
        {"[::1]", true},
        {"localhost", true},
        {"127.0.0.1:9000", true},  // a port forward in front of us
        {"localhost:", false},
        {"localhost:878700", false},
        {"localhost:+8787", false},
        {"localhost:8787:8787", false},
        {"evil.example:8787", false},
        {"evil.example", false},
        {"127.0.0.1.evil.example:8787", false},
        {"localhost.evil.example:8787", false},
        {"localhost.:8787", false},
        {"[::ffff:127.0.0.1]:8787", false},
        {"0.0.0.0:8787", false},
        {"127.1:8787", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(HostHeader::namesLoopback(c.host), c.served) << c.host;
}

}  // namespace
}  // namespace relayden
