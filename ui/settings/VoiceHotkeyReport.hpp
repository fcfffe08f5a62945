#pragma once
// The report of the dictation shortcut's test: what was pressed against what is stored, as the
// alert shows it. A pure function, so every verdict and sentence can be checked without a panel.

#include <cstdint>
#include <string>

namespace quorvel {

struct VoiceHotkeyReport {
    bool passed = false;
    // The alert's message, in the interface language.
    std::string title;
    // The details, always in Russian.
    std::string text;
};

// `pressedMask` may carry any flags: only Control, Option, Shift and Command count. `characters` are
// the event's characters ignoring modifiers (empty for a modifier change).
VoiceHotkeyReport voiceHotkeyReport(std::int64_t pressedKeyCode, std::uint64_t pressedMask,
                                    const std::string& characters, const std::string& storedMode,
                                    std::int64_t storedKeyCode, std::uint64_t storedMask,
                                    const std::string& storedLabel);

} // namespace quorvel
