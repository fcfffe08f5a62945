#pragma once
// The selected input source's key layout, translating a key code with modifier flags and a caller-kept
// dead-key state into characters.

#include <cstdint>
#include <string>

namespace quorvel::KeyboardLayoutCache {

// The characters of the key in the current layout; empty when the cache has no layout data.
std::string characters(std::int64_t keyCode, std::uint64_t flags, std::uint32_t& deadState);

} // namespace quorvel::KeyboardLayoutCache
