#pragma once
// AES-256-GCM sealed boxes in their combined form: a 12-byte nonce, the ciphertext (as long as the
// plaintext) and the 16-byte tag, without associated data.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::crypto {

inline constexpr std::size_t aesGcmKeySize = 32;
inline constexpr std::size_t aesGcmNonceSize = 12;
inline constexpr std::size_t aesGcmTagSize = 16;

// A key of the wrong size, a random source that failed or a cipher that failed; what() says which.
class CryptoError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A fresh random 256-bit key. Throws CryptoError when the random source fails.
std::vector<std::uint8_t> makeSymmetricKey();

// Seals the plaintext under the key with a fresh random nonce; answers nonce + ciphertext + tag.
// Throws CryptoError for a key that is not 32 bytes, a failed random source or cipher.
std::vector<std::uint8_t> sealAesGcm(std::span<const std::uint8_t> key,
                                     std::span<const std::uint8_t> plaintext);

// Opens a combined box: none for fewer than 28 bytes, a key that is not 32 bytes or a tag that
// does not verify.
std::optional<std::vector<std::uint8_t>> openAesGcm(std::span<const std::uint8_t> key,
                                                    std::span<const std::uint8_t> combined);

} // namespace platform::crypto
