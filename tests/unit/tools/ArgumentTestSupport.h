#pragma once
// Small helpers of the argument-mapping tests: JSON literals and readable failure output.

#include <ostream>
#include <string>
#include <string_view>

#include "support/JSONReader.h"
#include "support/JSONValue.h"
#include "model/OpenAIToolSpec.h"

namespace relayden {

// gtest prints values through these instead of their bytes.
inline void PrintTo(const JSONValue& value, std::ostream* os) { *os << value.dump(); }
inline void PrintTo(const JSONObject& value, std::ostream* os) { *os << JSONValue(value).dump(); }

namespace testing {

inline JSONValue parseJSON(std::string_view json) { return JSONReader::parse(json); }
inline JSONObject parseObject(std::string_view json) { return *JSONReader::parse(json).objectValue(); }
inline OpenAIToolSpec toolWithSchema(std::string name, std::string_view parameters) {
    return OpenAIToolSpec{std::move(name), std::nullopt, JSONReader::parse(parameters)};
}

}  // namespace testing
}  // namespace relayden
