#pragma once
// The selected input source's key-layout data and the keyboard type, kept so that every key-down can
// be translated without listing input sources.

#include <cstdint>
#include <string>

#include "platform/inputsources/InputSources.hpp"

namespace quorvel::KeyboardLayoutCache {

// Stores the source's layout data; true when it differs from what was stored. A source without
// layout data leaves the cache as it was (false).
bool refresh(const platform::inputsources::InputSourceRef& fromSelected);
// The same for the current keyboard source; false when there is none.
bool refreshOnMain();
// The characters of the key in the cached layout; empty when nothing is cached. A dead key gives ""
// and leaves its pending state in `deadState` for the next key.
std::string characters(std::int64_t keyCode, std::uint64_t flags, std::uint32_t& deadState);

} // namespace quorvel::KeyboardLayoutCache
