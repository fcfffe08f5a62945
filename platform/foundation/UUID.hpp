#pragma once
// Random (version 4) UUIDs from the system's cryptographic source, in the canonical upper-case
// form "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".

#include <array>
#include <cstdint>
#include <string>

namespace platform::foundation {

class UUID {
  public:
    // Throws std::runtime_error when the random source fails.
    UUID();
    std::string uuidString() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
    bool operator==(const UUID&) const = default;

  private:
    std::array<std::uint8_t, 16> bytes_{};
};

} // namespace platform::foundation
