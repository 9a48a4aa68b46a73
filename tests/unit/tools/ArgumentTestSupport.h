#pragma once
// Readable failure output of the argument-mapping tests.

#include <ostream>

#include "support/JSONValue.h"

namespace relayden {

// gtest prints values through these instead of their bytes.
inline void PrintTo(const JSONValue& value, std::ostream* os) { *os << value.dump(); }
inline void PrintTo(const JSONObject& value, std::ostream* os) { *os << JSONValue(value).dump(); }

}  // namespace relayden
