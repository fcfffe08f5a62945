#pragma once
// Random (version 4) UUIDs from the system's cryptographic source, in the canonical upper-case
// form "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::foundation {

class UUID {
  public:
    // Throws std::runtime_error when the random source fails.
    UUID();
    // From 16 bytes the caller drew from the cryptographic source (one draw for many UUIDs costs
    // far less than a draw each); the version and variant bits are set here.
    static UUID fromRandomBytes(const std::array<std::uint8_t, 16>& random);
    // The UUID a canonical 36-character string names (hex digits in either case, the bytes kept as
    // written); none for any other text.
    static std::optional<UUID> fromString(std::string_view text);
    std::string uuidString() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
    bool operator==(const UUID&) const = default;

  private:
    explicit UUID(const std::array<std::uint8_t, 16>& random);
    void markVersion4();
    std::array<std::uint8_t, 16> bytes_{};
};

} // namespace platform::foundation
