/*
 * Fills buffers from OpenSSL's random generator, refusing counts that do not fit its int
 * parameter.
 */
#include "platform/crypto/Random.hpp"

#include <climits>

#include <openssl/rand.h>

namespace platform::crypto {

bool randomBytes(void* buffer, std::size_t count) {
    if (count > static_cast<std::size_t>(INT_MAX)) return false;
    return RAND_bytes(static_cast<unsigned char*>(buffer), static_cast<int>(count)) == 1;
}

// A failure gives an empty vector, as a count of 0 does; callers compare the size with what they
// asked for.
std::vector<std::uint8_t> randomBytes(std::size_t count) {
    std::vector<std::uint8_t> out(count);
    if (!randomBytes(out.data(), count)) out.clear();
    return out;
}

} // namespace platform::crypto
