#pragma once
// AES-256-GCM sealed boxes in their combined form: a 12-byte nonce, the ciphertext (as long as the
// plaintext) and the 16-byte tag, without associated data.

#include <cstddef>
#include <cstdint>
#include <memory>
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

// The same box made piece by piece, for plaintext too large to hold twice: the nonce first, then
// the ciphertext of each piece as it comes, then the tag; the bytes are those sealAesGcm gives for
// the whole plaintext with that nonce. Throws CryptoError as sealAesGcm does.
class AesGcmSealer {
  public:
    explicit AesGcmSealer(std::span<const std::uint8_t> key);
    ~AesGcmSealer();
    AesGcmSealer(const AesGcmSealer&) = delete;
    AesGcmSealer& operator=(const AesGcmSealer&) = delete;

    // The fresh random nonce the box begins with.
    std::span<const std::uint8_t> nonce() const { return nonce_; }
    // The ciphertext of the next piece (as long as the piece) into `out`.
    void update(std::span<const std::uint8_t> piece, std::uint8_t* out);
    // The tag that ends the box; nothing can be sealed after it.
    std::vector<std::uint8_t> finish();

  private:
    struct Context;
    std::unique_ptr<Context> context_;
    std::vector<std::uint8_t> nonce_;
};

// Opens a combined box: none for fewer than 28 bytes, a key that is not 32 bytes or a tag that
// does not verify.
std::optional<std::vector<std::uint8_t>> openAesGcm(std::span<const std::uint8_t> key,
                                                    std::span<const std::uint8_t> combined);

} // namespace platform::crypto
