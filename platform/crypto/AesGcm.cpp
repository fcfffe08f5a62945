/*
 * Seals and opens AES-256-GCM boxes through OpenSSL's EVP interface. Both directions share
 * makeAesGcmContext for the setup and aesGcmUpdate for the data, and differ in what they do with
 * the tag: sealing reads it after the final step, opening sets it before. sealAesGcm builds the
 * whole box in one buffer, while AesGcmSealer keeps a context between calls and goes from
 * constructor to update to finish. Sealing reports failure by throwing CryptoError; openAesGcm
 * answers none for each failure it checks.
 */
#include "platform/crypto/AesGcm.hpp"

#include <algorithm>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "platform/crypto/Random.hpp"

namespace platform::crypto {

namespace {

struct AesGcmContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using AesGcmContext = std::unique_ptr<EVP_CIPHER_CTX, AesGcmContextFree>;

// EVP counts lengths in int: larger inputs go through in pieces.
constexpr std::size_t aesGcmPieceSize = std::size_t{1} << 30;

// Set up in two steps: the first init picks the cipher alone, so that the nonce length can be set
// before the second loads key and nonce. Only the key's pointer goes to OpenSSL, so callers must
// have checked that it holds 32 bytes. Answers null when a step fails.
AesGcmContext makeAesGcmContext(bool encrypt, std::span<const std::uint8_t> key,
                                std::span<const std::uint8_t> nonce) {
    AesGcmContext context(EVP_CIPHER_CTX_new());
    if (!context) return nullptr;
    auto* cipher = EVP_aes_256_gcm();
    const bool ok =
        EVP_CipherInit_ex(context.get(), cipher, nullptr, nullptr, nullptr, encrypt ? 1 : 0) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) ==
            1 &&
        EVP_CipherInit_ex(context.get(), nullptr, nullptr, key.data(), nonce.data(), encrypt ? 1 : 0) == 1;
    if (!ok) return nullptr;
    return context;
}

// Runs the input through the cipher into `out` (as long as the input; GCM adds no padding).
bool aesGcmUpdate(EVP_CIPHER_CTX* context, std::span<const std::uint8_t> in, std::uint8_t* out) {
    std::size_t done = 0;
    // An empty input makes no EVP call and succeeds. An input of 2.5 GiB takes three rounds: 1
    // GiB, 1 GiB and 0.5 GiB.
    while (done < in.size()) {
        const std::size_t piece = std::min(aesGcmPieceSize, in.size() - done);
        int written = 0;
        // GCM gives out as many bytes as it takes in. Any other count would leave a gap in `out`,
        // so it counts as a failure.
        if (EVP_CipherUpdate(context, out + done, &written, in.data() + done, static_cast<int>(piece)) != 1 ||
            static_cast<std::size_t>(written) != piece)
            return false;
        done += piece;
    }
    return true;
}

} // namespace

std::vector<std::uint8_t> makeSymmetricKey() {
    auto key = randomBytes(aesGcmKeySize);
    // randomBytes reports failure with an empty vector; without this check a caller would get a
    // key of no bytes.
    if (key.size() != aesGcmKeySize) throw CryptoError("the random source failed");
    return key;
}

std::vector<std::uint8_t> sealAesGcm(std::span<const std::uint8_t> key,
                                     std::span<const std::uint8_t> plaintext) {
    if (key.size() != aesGcmKeySize)
        throw CryptoError("an AES-256 key is 32 bytes, not " + std::to_string(key.size()));
    // One allocation for all three parts: 100 bytes of plaintext give a box of 128, with the
    // ciphertext at offset 12 and the tag at offset 112.
    std::vector<std::uint8_t> box(aesGcmNonceSize + plaintext.size() + aesGcmTagSize);
    if (!randomBytes(box.data(), aesGcmNonceSize)) throw CryptoError("the random source failed");
    const std::span<const std::uint8_t> nonce(box.data(), aesGcmNonceSize);
    std::uint8_t* ciphertext = box.data() + aesGcmNonceSize;
    std::uint8_t* tag = ciphertext + plaintext.size();

    auto context = makeAesGcmContext(true, key, nonce);
    int finalLength = 0;
    // The tag exists only once the final step has run, so the order is fixed. GCM writes no bytes
    // in that step; `tag` merely serves as a valid output pointer, and finalLength must stay 0.
    const bool ok =
        context && aesGcmUpdate(context.get(), plaintext, ciphertext) &&
        EVP_CipherFinal_ex(context.get(), tag, &finalLength) == 1 && finalLength == 0 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(aesGcmTagSize), tag) == 1;
    if (!ok) throw CryptoError("AES-GCM sealing failed");
    return box;
}

// Defined here so that the header needs no OpenSSL type. The destructor is defined below it for
// the same reason: unique_ptr needs the complete type to delete it.
struct AesGcmSealer::Context {
    AesGcmContext cipher;
};

AesGcmSealer::AesGcmSealer(std::span<const std::uint8_t> key) : context_(std::make_unique<Context>()) {
    if (key.size() != aesGcmKeySize)
        throw CryptoError("an AES-256 key is 32 bytes, not " + std::to_string(key.size()));
    nonce_.resize(aesGcmNonceSize);
    if (!randomBytes(nonce_.data(), aesGcmNonceSize)) throw CryptoError("the random source failed");
    // nonce_ is filled before the context is made from it, and stays as it is afterwards, since
    // the box must begin with the very nonce the cipher used.
    context_->cipher = makeAesGcmContext(true, key, nonce_);
    if (!context_->cipher) throw CryptoError("AES-GCM sealing failed");
}

AesGcmSealer::~AesGcmSealer() = default;

// Pieces must come in plaintext order, as the cipher's counter and the tag run on from call to
// call. After finish() the cipher is gone and this throws.
void AesGcmSealer::update(std::span<const std::uint8_t> piece, std::uint8_t* out) {
    if (!context_->cipher || !aesGcmUpdate(context_->cipher.get(), piece, out))
        throw CryptoError("AES-GCM sealing failed");
}

std::vector<std::uint8_t> AesGcmSealer::finish() {
    std::vector<std::uint8_t> tag(aesGcmTagSize);
    int finalLength = 0;
    const bool ok = context_->cipher &&
                    EVP_CipherFinal_ex(context_->cipher.get(), tag.data(), &finalLength) == 1 &&
                    finalLength == 0 &&
                    EVP_CIPHER_CTX_ctrl(context_->cipher.get(), EVP_CTRL_GCM_GET_TAG,
                                        static_cast<int>(aesGcmTagSize), tag.data()) == 1;
    // Let go before the outcome is looked at, so a sealer is spent after finish() whether it
    // succeeded or not: another update() or finish() throws.
    context_->cipher.reset();
    if (!ok) throw CryptoError("AES-GCM sealing failed");
    return tag;
}

std::optional<std::vector<std::uint8_t>> openAesGcm(std::span<const std::uint8_t> key,
                                                    std::span<const std::uint8_t> combined) {
    // The size check also keeps the subtraction below from wrapping round. Exactly 28 bytes is a
    // valid size: a nonce and a tag around an empty plaintext.
    if (key.size() != aesGcmKeySize || combined.size() < aesGcmNonceSize + aesGcmTagSize) return std::nullopt;
    const auto nonce = combined.first(aesGcmNonceSize);
    const auto ciphertext =
        combined.subspan(aesGcmNonceSize, combined.size() - aesGcmNonceSize - aesGcmTagSize);
    // EVP takes the expected tag through a non-const pointer; it only reads it.
    std::uint8_t tag[aesGcmTagSize];
    std::copy_n(combined.end() - aesGcmTagSize, aesGcmTagSize, tag);

    auto context = makeAesGcmContext(false, key, nonce);
    std::vector<std::uint8_t> plaintext(ciphertext.size());
    int finalLength = 0;
    // Decryption writes plaintext before anything is verified. The expected tag must be set before
    // the final step, which is where it is compared, and the plaintext is handed out only when
    // that step succeeds.
    const bool ok =
        context && aesGcmUpdate(context.get(), ciphertext, plaintext.data()) &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(aesGcmTagSize), tag) == 1 &&
        EVP_CipherFinal_ex(context.get(), plaintext.data() + plaintext.size(), &finalLength) == 1;
    if (!ok) {
        // What came out is not authentic: nothing of it stays in memory.
        if (!plaintext.empty()) OPENSSL_cleanse(plaintext.data(), plaintext.size());
        return std::nullopt;
    }
    return plaintext;
}

} // namespace platform::crypto
