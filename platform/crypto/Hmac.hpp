#pragma once
// HMAC-SHA-256, PBKDF2 over it, and a comparison whose time does not depend on where two buffers
// differ.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform::crypto {

using Sha256Mac = std::array<std::uint8_t, 32>;

// HMAC-SHA-256 of the data under the key; none when the library fails.
std::optional<Sha256Mac> hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

// PBKDF2 with HMAC-SHA-256 (RFC 8018): `length` bytes from the password and salt. None when the
// derivation fails: no rounds, a length of 0, or sizes the library cannot take.
std::optional<std::vector<std::uint8_t>> pbkdf2HmacSha256(std::span<const std::uint8_t> password,
                                                          std::span<const std::uint8_t> salt,
                                                          std::uint32_t iterations, std::size_t length);

// Equal sizes and equal bytes; the time taken depends on the size only.
bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

} // namespace platform::crypto
