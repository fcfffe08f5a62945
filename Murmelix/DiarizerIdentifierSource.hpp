#pragma once
// Random version-4 identifiers for a timeline's segments and speakers, drawn from the
// cryptographic source 256 at a time: a draw costs about as much as the whole batch, and a
// streaming timeline names a few segments every chunk.

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/foundation/UUID.hpp"

namespace murmelix {

class DiarizerIdentifierSource {
  public:
    // Throws std::runtime_error when the random source fails.
    platform::foundation::UUID next();

  private:
    std::array<std::uint8_t, 4096> pool_{};
    std::size_t used_ = pool_.size();
};

} // namespace murmelix
