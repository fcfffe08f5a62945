/*
 * Makes, reads and prints 16-byte UUIDs. New ones, whether drawn here or built from supplied
 * random bytes, pass through markVersion4; parsed ones keep their bytes exactly as written, so
 * printing them gives the same text in upper case.
 */
#include "platform/foundation/UUID.hpp"

#include <stdexcept>

#include "platform/crypto/Random.hpp"

namespace platform::foundation {

UUID::UUID() {
    if (!crypto::randomBytes(bytes_.data(), bytes_.size()))
        throw std::runtime_error("UUID: the random source failed");
    markVersion4();
}

UUID::UUID(const std::array<std::uint8_t, 16>& random) : bytes_(random) { markVersion4(); }

UUID UUID::fromRandomBytes(const std::array<std::uint8_t, 16>& random) { return UUID(random); }

void UUID::markVersion4() {
    // Only the high four bits change: 0xAB becomes 0x4B. Below, the top two bits are replaced, so
    // 0xFF becomes 0xBF.
    bytes_[6] = static_cast<std::uint8_t>((bytes_[6] & 0x0F) | 0x40); // version 4
    bytes_[8] = static_cast<std::uint8_t>((bytes_[8] & 0x3F) | 0x80); // RFC 4122 variant
}

std::optional<UUID> UUID::fromString(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::array<std::uint8_t, 16> bytes{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes stand before these bytes, giving groups of 8-4-4-4-12 digits; 32 digits and 4
        // dashes are the 36 characters checked above, so at stays in range.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            if (text[at++] != '-') return std::nullopt;
        }
        const int high = nibble(text[at++]), low = nibble(text[at++]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    UUID parsed = fromRandomBytes(bytes);
    // Undoes the version and variant bits that fromRandomBytes has just set.
    parsed.bytes_ = bytes; // any version, as written
    return parsed;
}

std::string UUID::uuidString() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[bytes_[i] >> 4];
        text += digits[bytes_[i] & 0x0F];
    }
    return text;
}

} // namespace platform::foundation
