#pragma once
// SHA-256, fed in pieces: files are hashed as they are read, never held whole in memory.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace platform::crypto {

class Sha256 {
  public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);
    void update(std::span<const std::uint8_t> bytes) { update(bytes.data(), bytes.size()); }
    // The digest of everything fed so far. The hasher starts afresh afterwards.
    Digest finish();

    // The digest of one buffer.
    static Digest digest(const void* data, std::size_t size);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Two lower-case hexadecimal characters per byte, the most significant nibble first.
std::string lowerHex(std::span<const std::uint8_t> bytes);

// Why a file gave no digest: it could not be opened, or reading it failed part way.
struct FileDigestFailure {
    bool opening = false;
    int errorNumber = 0;
};
// The lower-case hexadecimal SHA-256 of a file, read in pieces. None when the file cannot be opened
// or read to its end (half a file has no digest worth comparing); `failure` then says why.
std::optional<std::string> sha256File(const std::filesystem::path& file,
                                      FileDigestFailure* failure = nullptr);

} // namespace platform::crypto
