#pragma once
// The program's shortcuts as short labels of modifier glyphs and key names, read from the settings
// afresh on every call.

#include <cstdint>
#include <string>

namespace quorvel {

// The glyphs of the held modifiers (⌃ ⌥ ⇧ ⌘), then the key's name, or "·" when it has none.
std::string modsPlusKey(std::uint64_t mods, std::int64_t keyCode);

std::string hotkeyDisplayString();
std::string voiceHotkeyDisplayString();
std::string translateHotkeyDisplayString();
std::string instantSwitchDisplayString();

} // namespace quorvel
