#pragma once
// The system's own shortcuts (its symbolic hotkeys), as System Settings stores them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvel::SystemHotkeys {

inline constexpr const char* domainName = "com.apple.symbolichotkeys";
inline constexpr const char* tableKey = "AppleSymbolicHotKeys";
// Shift, Control, Option and Command: the only bits a lookup compares.
inline constexpr std::uint64_t comparedModifiers = 0x1E0000;

// A symbolic hotkey id the program recognises, with its name (the same in both languages).
struct KnownShortcut {
    int id;
    std::string_view name;
};
// In the order of their ids.
std::span<const KnownShortcut> known();

// The name of the system function that holds this key with these modifiers, or none. Only Shift,
// Control, Option and Command count; a key without any of them is never looked up. Main thread.
std::optional<std::string> takenBy(std::int64_t keyCode, std::uint64_t mods);

// The name of a symbolic hotkey id the program knows, else none.
std::optional<std::string> knownName(int id);

// A table key as an id: decimal, an optional leading "+" or "-"; -1 when empty or not a number.
int parsedId(std::string_view key);

} // namespace quorvel::SystemHotkeys
