/*
 * Draws random bytes from getrandom(2) and formats them as version-4 UUIDs or hex tokens; each
 * result asks the kernel afresh.
 */
#include "support/Ids.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace relayden::ids {

void randomBytes(void* out, std::size_t n) {
    auto* p = static_cast<unsigned char*>(out);
    // getrandom may fill fewer bytes than asked or be interrupted by a signal; the loop retries
    // until all n are filled, and any other error throws std::system_error.
    while (n > 0) {
        ssize_t got = getrandom(p, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        p += got;
        n -= static_cast<std::size_t>(got);
    }
}

namespace {

std::string formatUUID(bool hyphens, bool upperCase) {
    unsigned char b[16];
    randomBytes(b, sizeof b);
    // Sets version 4 in the high nibble of byte 6 and the variant bits 10 at the top of byte 8, as
    // a version-4 UUID requires.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping, 36 characters in all.
        if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) out.push_back('-');
        out.push_back(digits[b[i] >> 4]);
        out.push_back(digits[b[i] & 0xF]);
    }
    return out;
}

}  // namespace

std::string uuidHex32() { return formatUUID(false, true); }
std::string uuidString() { return formatUUID(true, true); }
std::string uuidLower() { return formatUUID(true, false); }

std::string randomHex(std::size_t bytes) {
    std::string raw(bytes, '\0');
    randomBytes(raw.data(), bytes);
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes * 2);
    for (unsigned char c : raw) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0xF]);
    }
    return out;
}

}  // namespace relayden::ids
