#include "keyboard/KeyboardLayoutCache.hpp"

namespace quorvel::KeyboardLayoutCache {

std::string characters(std::int64_t, std::uint64_t, std::uint32_t&) {
    // No layout data is cached yet: callers fall back to the event's own characters.
    return {};
}

} // namespace quorvel::KeyboardLayoutCache
