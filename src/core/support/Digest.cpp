/*
 * Wraps OpenSSL's one-shot EVP_Digest and HMAC calls with SHA-256 and turns their raw output into
 * lower-case hex; a failed call throws std::runtime_error.
 */
#include "support/Digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace relayden::digest {

namespace {

// Each byte becomes two characters, high nibble first: 0x3f gives "3f".
std::string lowerHex(const unsigned char* bytes, unsigned int length) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 15];
    }
    return out;
}

}  // namespace

std::string sha256Hex(std::string_view bytes) {
    // EVP_MAX_MD_SIZE fits any digest; length reports how many bytes were written, 32 for SHA-256.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 digest failed");
    }
    return lowerHex(digest, length);
}

std::string hmacSHA256Hex(std::string_view key, std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // HMAC returns null on failure; the key length is narrowed to int.
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest, &length)) {
        throw std::runtime_error("HMAC-SHA-256 failed");
    }
    return lowerHex(digest, length);
}

}  // namespace relayden::digest
