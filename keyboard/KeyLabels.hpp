#pragma once
// The printable label of a key code for shortcut displays.

#include <cstdint>
#include <optional>
#include <string>

namespace quorvel::KeyLabels {

// A fixed label for special keys, else the key's letter in the user's ASCII-capable layout,
// upper-cased; empty for a negative code or a key without a character.
std::string symbol(std::int64_t keyCode);
// The key's character in the current ASCII-capable layout without modifiers.
std::optional<std::string> asciiChar(std::uint16_t keyCode);

} // namespace quorvel::KeyLabels
