/*
 * Checks an update archive against its expected length, SHA-256 digest and Ed25519 signature, in
 * that order. The first check that fails decides the result, so a signature mismatch is reported
 * only for a file whose digest matched. Digest and signature are computed over one mapping of the
 * file, while decodeBase64() turns the signature and key texts into raw bytes.
 */
#include "platform/updater/ArchiveCheck.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "platform/crypto/Sha256.hpp"

namespace platform::updater {

std::optional<std::vector<unsigned char>> decodeBase64(std::string_view text) {
    // Whole groups of four are required, which also keeps text[i + k] below within bounds.
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::vector<unsigned char> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // Padding counts only in the last two places of the final group, and nothing but
            // padding may follow it: "TQ=A" is refused.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++padding;
            } else if (padding > 0 || (v[k] = value(c)) < 0) {
                return std::nullopt;
            }
        }
        // Four 6-bit values make 24 bits, or three bytes, less one for each padding sign. "TWE="
        // gives 19, 22, 4 and 0, so triple is 0x4D6100 and the output is 4D 61.
        const unsigned triple = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(static_cast<unsigned char>(triple >> 16));
        if (padding < 2) out.push_back(static_cast<unsigned char>(triple >> 8));
        if (padding < 1) out.push_back(static_cast<unsigned char>(triple));
    }
    return out;
}

namespace {

// Unmaps on every way out of checkArchive(). Until mmap succeeds, data stays MAP_FAILED and the
// destructor does nothing.
struct Mapping {
    void* data = MAP_FAILED;
    std::size_t size = 0;
    ~Mapping() {
        if (data != MAP_FAILED) ::munmap(data, size);
    }
};

bool signatureHolds(const unsigned char* data, std::size_t size, std::string_view signature,
                    std::string_view publicKey) {
    const auto sig = decodeBase64(signature);
    const auto key = decodeBase64(publicKey);
    // An Ed25519 signature is 64 bytes and its raw public key 32; text that fails to decode counts
    // as a failed signature.
    if (!sig || sig->size() != 64 || !key || key->size() != 32) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()), EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The digest argument stays null because Ed25519 hashes the message itself. It also takes the
    // message in one call, hence the mapping of the entire file.
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), sig->data(), sig->size(), data, size) == 1;
}

} // namespace

ArchiveCheck checkArchive(const std::filesystem::path& archive, long long length, std::string_view sha256,
                          std::string_view signature, std::string_view publicKey) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return ArchiveCheck::checksumMismatch;
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // Zero is refused here too, since mmap rejects an empty length.
    if (!regular || length <= 0 || st.st_size != length) {
        ::close(fd);
        return ArchiveCheck::checksumMismatch;
    }
    Mapping map;
    map.size = static_cast<std::size_t>(st.st_size);
    map.data = ::mmap(nullptr, map.size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map.data == MAP_FAILED) return ArchiveCheck::checksumMismatch;
    ::madvise(map.data, map.size, MADV_SEQUENTIAL);
    const auto* bytes = static_cast<const unsigned char*>(map.data);
    const auto digest = crypto::Sha256::digest(bytes, map.size);
    // The expected digest must be in lower-case hex; the same digits in capitals count as a
    // mismatch.
    if (crypto::lowerHex(digest) != sha256) return ArchiveCheck::checksumMismatch;
    if (!signatureHolds(bytes, map.size, signature, publicKey)) return ArchiveCheck::signatureMismatch;
    return ArchiveCheck::passed;
}

} // namespace platform::updater
