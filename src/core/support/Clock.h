#pragma once
// Wall-clock stamps in whole seconds and monotonic durations.

#include <chrono>
#include <cstdint>

namespace relayden::clock {

// Whole seconds since 1970.
inline std::int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}
using Steady = std::chrono::steady_clock;

}  // namespace relayden::clock
