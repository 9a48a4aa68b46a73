#pragma once
// SHA-256 digests as lower-case hexadecimal text.

#include <string>
#include <string_view>

namespace relayden::digest {

std::string sha256Hex(std::string_view bytes);
std::string hmacSHA256Hex(std::string_view key, std::string_view bytes);

}  // namespace relayden::digest
