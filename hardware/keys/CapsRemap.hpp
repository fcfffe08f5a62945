#pragma once
// Caps Lock as the layout-switching key: while it serves so, the system's HID property tool maps
// it to LANG1, so the lock stays off and the event tap sees key code 104. The mapping belongs to
// the system, not to us: our pair joins the user's own mappings (never while someone else maps Caps
// Lock), is remembered in the settings ("capsRemapApplied"), and taken out again, alone, when the
// mode ends or we quit.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "keyboard/HotkeyMatch.hpp"

namespace quorvel::CapsRemap {

// HID usages (page 7 << 32 | usage) of the two keys.
inline constexpr std::uint64_t capsLockUsage = 0x700000039;
inline constexpr std::uint64_t lang1Usage = 0x700000090;

// Arguments of the tool, each exactly as it takes them.
inline constexpr std::string_view mappingArgument =
    R"({"UserKeyMapping":[{"HIDKeyboardModifierMappingSrc":0x700000039,"HIDKeyboardModifierMappingDst":0x700000090}]})";
inline constexpr std::string_view removalArgument = R"({"UserKeyMapping":[]})";

enum class Failure {
    // Someone else's key mapping holds Caps Lock; nothing was changed.
    foreignMapping,
    // The tool failed (or its answer couldn't be read); nothing was changed.
    hidutilFailed,
};
std::string_view rawValue(Failure failure);

// The outcome of the last attempt; none at first. Every change posts "capsRemapStatusChanged" on
// the main queue.
std::optional<Failure> failure();

// The instant switch or the main switching hotkey is Caps Lock pressed alone.
bool wanted();

// Applies or removes the mapping to match wanted(), as read now. Returns at once: the work runs on
// the user-initiated global queue, one reconcile after another in the order asked.
void reconcile();

// Takes our mapping out if we applied it, keeping any other; blocks until the tool is done.
void removeIfOurs();

// Where the tool is; tests point it at a script of their own. An empty path is the built-in one.
void setToolPath(std::string path);
std::string toolPath();

} // namespace quorvel::CapsRemap
