#pragma once
// protoc --decode_raw as an independent reader of the bytes we write.

#include <string>
#include <string_view>

namespace relayden::testing {

// protoc's text tree of a protocol-buffer message; throws std::runtime_error
// when protoc cannot be run or rejects the bytes.
std::string protocDecodeRaw(std::string_view message);

}  // namespace relayden::testing
