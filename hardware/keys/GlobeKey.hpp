#pragma once
// The Globe (fn) key's system action: how it is read, written and applied, whether the program
// wants the key for itself, and the data directory that holds every guard file. The application
// only reads it in normal operation; the guard helper takes and gives back the setting.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quorvel::GlobeKey {

enum class Action : std::int64_t {
    nothing = 0,
    inputSource = 1,
    emoji = 2,
    dictation = 3,
};
constexpr std::int64_t rawValue(Action action) { return static_cast<std::int64_t>(action); }
std::optional<Action> actionFromRaw(std::int64_t raw);
// Every action but `nothing` would fire together with the program's own use of the key.
constexpr bool conflicts(Action action) { return action != Action::nothing; }

// The previous value that stands for an absent setting, restored by removing it.
inline constexpr std::int64_t absentMarker = -2;

// "AppleFnUsageType" of "com.apple.HIToolbox", after a synchronize; none when it is missing or
// doesn't hold an integer.
std::optional<std::int64_t> rawValue();
// The action of rawValue() when it is 0 to 3, else `inputSource`.
Action current();
bool isExplicitlySet();

// Writes v, applies it live when the system can, and proves it by reading it back. The take writes
// 0 through this; applyPrevious() refuses 0.
bool writeAndApply(std::int64_t v);
// Writes a previous value back (1, 2, 3, or absentMarker: the key removed) and proves it; any
// other value is refused and changes nothing.
bool applyPrevious(std::int64_t previous);

// The settings make the program use the Globe key (instant switch on it, or a modifier-key hotkey
// on key code 63).
bool wanted();
// The setting is present and 0 while nothing wants the key.
bool looksOrphaned();

// The app's data folder (AppPaths), made when missing on every call; the history store and the
// guard client use the same folder.
std::filesystem::path supportDirectory();

} // namespace quorvel::GlobeKey
