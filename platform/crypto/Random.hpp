#pragma once
// Random bytes from the system's cryptographic source.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::crypto {

// Fills the buffer; false when the source failed (nothing usable was written).
bool randomBytes(void* buffer, std::size_t count);
std::vector<std::uint8_t> randomBytes(std::size_t count);

} // namespace platform::crypto
