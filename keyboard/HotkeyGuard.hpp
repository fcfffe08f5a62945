#pragma once
// How shortcuts compare keys, and whether the settings window is recording a shortcut right now.

#include <atomic>
#include <cstdint>

#include "platform/context/ProcessContext.hpp"

namespace quorvel {

namespace HotkeyRecording {
struct Flag {
    std::atomic<bool> value{false};
};
// While true the event tap passes every key and changes no gesture state.
inline std::atomic<bool>& active() { return platform::ProcessContext::current().get<Flag>().value; }
} // namespace HotkeyRecording

namespace HotkeyGuard {
// Equal, or both the ISO section key and the grave accent key (10 and 50).
constexpr bool sameKey(std::int64_t a, std::int64_t b) {
    if (a == b) return true;
    return (a == 10 || a == 50) && (b == 10 || b == 50);
}

// The key code is a modifier key whose flag lies in the mask.
constexpr bool maskCovers(std::int64_t keyCode, std::uint64_t mask) {
    switch (keyCode) {
    case 56:
    case 60: return (mask & 0x20000) != 0;
    case 58:
    case 61: return (mask & 0x80000) != 0;
    case 55:
    case 54: return (mask & 0x100000) != 0;
    case 59:
    case 62: return (mask & 0x40000) != 0;
    default: return false;
    }
}
} // namespace HotkeyGuard

namespace CapsRemap {
// The key code Caps Lock sends while it is remapped to LANG1.
inline constexpr std::int64_t lang1KeyCode = 104;
} // namespace CapsRemap

} // namespace quorvel
