/*
 * Serves identifiers from a buffered block of random bytes, 16 at a time, and refills the block
 * when it is used up.
 */
#include "Murmelix/DiarizerIdentifierSource.hpp"

#include <algorithm>
#include <stdexcept>

#include "platform/crypto/Random.hpp"

namespace murmelix {

platform::foundation::UUID DiarizerIdentifierSource::next() {
    std::array<std::uint8_t, 16> random;
    if (used_ == pool_.size()) {
        // used_ starts at the pool's size, so the first call fills it; a failed fill leaves used_
        // there and the next call tries again.
        if (!platform::crypto::randomBytes(pool_.data(), pool_.size()))
            throw std::runtime_error("The random source failed to give identifiers.");
        used_ = 0;
    }
    std::copy_n(pool_.begin() + static_cast<std::ptrdiff_t>(used_), random.size(), random.begin());
    // Each identifier's bytes are handed out once.
    std::fill_n(pool_.begin() + static_cast<std::ptrdiff_t>(used_), random.size(), std::uint8_t{0});
    used_ += random.size();
    return platform::foundation::UUID::fromRandomBytes(random);
}

} // namespace murmelix
