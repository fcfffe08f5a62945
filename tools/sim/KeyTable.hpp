#pragma once
// Which physical keys a script means: the key that types a character on the US (ABC) layout, and
// keys by name.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/events/KeyCodes.hpp"

namespace quorvel::scenario {

struct KeyStroke {
    std::int64_t keyCode = 0;
    bool shift = false;
    bool operator==(const KeyStroke&) const = default;
};

namespace KeyTable {

// The key (and whether Shift is held) that types the character on the ABC layout; "\n" is Return,
// "\t" Tab, "\b" Backspace. None for a character the layout cannot type with Shift alone.
std::optional<KeyStroke> keyFor(char32_t c);

// A key by name, case-insensitive ("space", "F5", "left", "shift", ...), or a single character: the
// key press that types it, with Shift when it needs it ("a", "7", ",", "A", "!").
std::optional<KeyStroke> keyNamed(std::string_view name);

// The key codes of the modifier keys a script holds around a key.
inline constexpr std::int64_t shiftKey = platform::events::Keys::shift,
                              controlKey = platform::events::Keys::control,
                              optionKey = platform::events::Keys::option,
                              commandKey = platform::events::Keys::command,
                              fnKey = platform::events::Keys::function;

} // namespace KeyTable

} // namespace quorvel::scenario
