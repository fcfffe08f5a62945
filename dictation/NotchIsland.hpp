#pragma once
// The island that grows out of a display's camera notch. For now: whether a screen has a notch,
// and where it is. Main thread only.

#include <optional>

#include "platform/ui/Screen.hpp"

namespace quorvel {

class NotchIsland {
  public:
    // Whether the screen's display is a notched built-in panel, told by its display modes, so the
    // answer holds even in a mode that reserves no strip for the notch. False when the display
    // number, the built-in flag or the mode list cannot be had.
    static bool hasPhysicalNotch(const platform::ui::ScreenInfo& screen);
    // The notch in screen coordinates, from the safe-area inset and the auxiliary top areas; none
    // on a screen whose current mode shows no notch.
    static std::optional<platform::ui::Rect> notchRect(const platform::ui::ScreenInfo& screen);
};

} // namespace quorvel
