#include "platform/crypto/Sha256.hpp"

#include <cstdlib>

#include <openssl/evp.h>

namespace platform::crypto {

struct Sha256::State {
    EVP_MD_CTX* context = nullptr;
    ~State() { EVP_MD_CTX_free(context); }
};

namespace {

// OpenSSL fails these only when it cannot allocate or SHA-256 is missing from the build: neither is
// something a caller could recover from, and a wrong digest would be worse than stopping.
void requireSha256(int ok) {
    if (ok != 1) std::abort();
}

} // namespace

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->context = EVP_MD_CTX_new();
    if (!state_->context) std::abort();
    requireSha256(EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr));
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
    if (size == 0) return;
    requireSha256(EVP_DigestUpdate(state_->context, data, size));
}

Sha256::Digest Sha256::finish() {
    Digest out{};
    unsigned int length = 0;
    requireSha256(EVP_DigestFinal_ex(state_->context, out.data(), &length));
    // The context keeps its digest type, so starting again needs no lookup.
    requireSha256(EVP_DigestInit_ex2(state_->context, nullptr, nullptr));
    return out;
}

Sha256::Digest Sha256::digest(const void* data, std::size_t size) {
    Digest out{};
    unsigned int length = 0;
    requireSha256(EVP_Digest(data, size, out.data(), &length, EVP_sha256(), nullptr));
    return out;
}

std::string lowerHex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0f];
    }
    return out;
}

} // namespace platform::crypto
