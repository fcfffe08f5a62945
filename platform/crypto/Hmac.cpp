/*
 * Wraps OpenSSL's one-shot HMAC and PBKDF2 calls and its constant-time comparison. The two
 * derivations check sizes against what the library's int parameters can hold, give it a non-null
 * pointer for an empty key or password, and answer none on failure. No state is kept between
 * calls.
 */
#include "platform/crypto/Hmac.hpp"

#include <climits>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace platform::crypto {

std::optional<Sha256Mac> hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    // The key length is passed as an int, and a larger size would be cut short by the cast. The
    // data length is a size_t and needs no such check.
    if (key.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    Sha256Mac mac{};
    unsigned int length = 0;
    // HMAC wants a non-null key pointer even for an empty key.
    static const unsigned char emptyKey = 0;
    const unsigned char* keyBytes = key.empty() ? &emptyKey : key.data();
    // A result of another length than 32 bytes is refused, so a returned mac is filled completely.
    if (!HMAC(EVP_sha256(), keyBytes, static_cast<int>(key.size()), data.data(), data.size(), mac.data(),
              &length) ||
        length != mac.size())
        return std::nullopt;
    return mac;
}

std::optional<std::vector<std::uint8_t>> pbkdf2HmacSha256(std::span<const std::uint8_t> password,
                                                          std::span<const std::uint8_t> salt,
                                                          std::uint32_t iterations, std::size_t length) {
    // OpenSSL takes int sizes and counts; anything beyond them is refused rather than truncated.
    if (iterations == 0 || iterations > static_cast<std::uint32_t>(INT_MAX) || length == 0 ||
        length > static_cast<std::size_t>(INT_MAX) || password.size() > static_cast<std::size_t>(INT_MAX) ||
        salt.size() > static_cast<std::size_t>(INT_MAX))
        return std::nullopt;
    std::vector<std::uint8_t> out(length, 0);
    // An empty span may carry a null pointer; this stands in for it, while the length passed on
    // stays 0, so the byte is not part of the password.
    static const char emptyPassword = 0;
    const char* passwordBytes =
        password.empty() ? &emptyPassword : reinterpret_cast<const char*>(password.data());
    if (PKCS5_PBKDF2_HMAC(passwordBytes, static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                          static_cast<int>(length), out.data()) != 1)
        return std::nullopt;
    return out;
}

bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    // CRYPTO_memcmp takes one length for both buffers, so the sizes must match first. This early
    // exit gives away only that the sizes differ.
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    // Zero means equal; a nonzero result says nothing about which buffer is greater, so it cannot
    // serve for sorting.
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace platform::crypto
