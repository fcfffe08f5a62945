#pragma once
// How shortcuts compare keys, and whether the settings window is recording a shortcut right now.

#include <atomic>
#include <cstdint>

#include "platform/context/ProcessContext.hpp"
#include "platform/events/KeyCodes.hpp"

namespace quorvel {

namespace HotkeyRecording {
struct Flag {
    std::atomic<bool> value{false};
};
// While true the event tap passes every key and changes no gesture state.
inline std::atomic<bool>& active() { return platform::ProcessContext::current().get<Flag>().value; }
} // namespace HotkeyRecording

namespace HotkeyGuard {
// Equal, or both the ISO section key and the grave accent key.
constexpr bool sameKey(std::int64_t a, std::int64_t b) {
    using platform::events::Keys::grave, platform::events::Keys::section;
    if (a == b) return true;
    return (a == section || a == grave) && (b == section || b == grave);
}

// The key code is a Shift, Control, Option or Command key whose flag lies in the mask.
constexpr bool maskCovers(std::int64_t keyCode, std::uint64_t mask) {
    std::uint64_t flag = platform::events::modifierFlag(keyCode);
    return (flag & platform::events::Flags::shortcutModifiers & mask) != 0;
}
} // namespace HotkeyGuard

namespace CapsRemap {
// The key code Caps Lock sends while it is remapped to LANG1.
inline constexpr std::int64_t lang1KeyCode = platform::events::Keys::lang1;
} // namespace CapsRemap

} // namespace quorvel
