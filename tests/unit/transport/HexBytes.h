/*
 * Converts between byte strings and hex text for test vectors: hexBytes skips spaces and newlines,
 * turns each pair of digits into one byte and throws on a leftover digit; toHex writes lowercase
 * pairs separated by single spaces, so equal buffers give equal text.
 */
#pragma once
// Byte buffers written as hexadecimal pairs ("0a 2d 0a 00"), as protocol
// vectors are usually given.

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

namespace relayden::testing {

inline std::string hexBytes(std::string_view hex) {
    std::string out;
    std::string digits;
    for (char c : hex) {
        if (c == ' ' || c == '\n') continue;
        digits.push_back(c);
        if (digits.size() == 2) {
            out.push_back(static_cast<char>(std::strtoul(digits.c_str(), nullptr, 16)));
            digits.clear();
        }
    }
    if (!digits.empty()) throw std::invalid_argument("odd number of hex digits");
    return out;
}

inline std::string toHex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out.push_back(' ');
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 0xF]);
    }
    return out;
}

}  // namespace relayden::testing
