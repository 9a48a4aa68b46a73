#pragma once
// The usage header's figures. Always "." as the decimal separator: the figures
// read the same whatever the session's locale says.

#include <cstdint>
#include <string>

namespace relayden::UsageFormat {

// 999 -> "999", 1500 -> "1.5k", 999999 -> "1000.0k", 1000000 -> "1.0M".
std::string compact(std::int64_t value);
// 0 -> "$0", 0.0042 -> "$0.0042", 0.5 -> "$0.50", 1234.5 -> "$1234.50".
std::string cost(double value);

}  // namespace relayden::UsageFormat
