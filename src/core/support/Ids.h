#pragma once
// Random ids and tokens, all from getrandom(2).

#include <cstddef>
#include <string>

namespace relayden::ids {

void randomBytes(void* out, std::size_t n);
// A fresh version-4 UUID as 32 upper-case hexadecimal digits, no hyphens.
std::string uuidHex32();
// A fresh UUID in its upper-case hyphenated form (UUID().uuidString).
std::string uuidString();
// A fresh UUID, hyphenated and lower-cased.
std::string uuidLower();
// n random bytes as lower-case hex.
std::string randomHex(std::size_t bytes);

}  // namespace relayden::ids
