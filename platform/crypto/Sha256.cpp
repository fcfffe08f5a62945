/*
 * Computes SHA-256 over OpenSSL's digest context, in pieces or in one call, and hashes files on
 * top of that. A hasher is ready once constructed, takes any number of update() calls, and
 * finish() gives the digest and starts it again. Failures of the library abort the process,
 * whereas failures to open or read a file are reported to the caller.
 */
#include "platform/crypto/Sha256.hpp"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

namespace platform::crypto {

// Owns the context, so dropping or replacing state_ frees it. Freeing a null context does nothing.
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
// Moving hands over state_ and leaves the source without one: it can be destroyed or assigned to,
// but not fed or finished.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
    // Nothing to add, and an empty buffer may come with a null pointer, which is not passed on.
    if (size == 0) return;
    requireSha256(EVP_DigestUpdate(state_->context, data, size));
}

Sha256::Digest Sha256::finish() {
    Digest out{};
    unsigned int length = 0;
    // After this step the context takes no more data until it is initialised again, which the next
    // call does.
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
        // The byte 0xa7 gives 'a' from its high half (0xa7 >> 4 = 10) and '7' from its low half.
        out += digits[b >> 4];
        out += digits[b & 0x0f];
    }
    return out;
}

std::optional<std::string> sha256File(const std::filesystem::path& file, FileDigestFailure* failure) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (failure) *failure = {true, errno};
        return std::nullopt;
    }
    Sha256 hasher;
    // One buffer of 1 MiB serves every read, so memory use does not grow with the file.
    std::vector<std::uint8_t> piece(1 << 20);
    int readError = 0;
    for (;;) {
        // A read may give fewer bytes than asked for; only the n bytes received are hashed. 0 is
        // the end of the file, and a read interrupted by a signal is simply repeated.
        const ssize_t n = ::read(fd, piece.data(), piece.size());
        if (n < 0 && errno == EINTR) continue;
        // Kept at once, because close() below may change errno. The loop leaves through the same
        // break as at the end of the file, so the descriptor is closed either way.
        if (n < 0) readError = errno;
        if (n <= 0) break;
        hasher.update(piece.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (readError != 0) {
        if (failure) *failure = {false, readError};
        return std::nullopt;
    }
    return lowerHex(hasher.finish());
}

} // namespace platform::crypto
