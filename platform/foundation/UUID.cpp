#include "platform/foundation/UUID.hpp"

#include <stdexcept>

#include "platform/crypto/Random.hpp"

namespace platform::foundation {

UUID::UUID() {
    if (!crypto::randomBytes(bytes_.data(), bytes_.size()))
        throw std::runtime_error("UUID: the random source failed");
    bytes_[6] = static_cast<std::uint8_t>((bytes_[6] & 0x0F) | 0x40); // version 4
    bytes_[8] = static_cast<std::uint8_t>((bytes_[8] & 0x3F) | 0x80); // RFC 4122 variant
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
