#pragma once
// The displays. Frames are in the window system's coordinates: origin at the bottom left of the
// primary display, y growing upwards; the first screen is the primary one, which carries the menu
// bar. The visible frame leaves out the menu bar and the Dock.

#include <optional>
#include <vector>

#include "platform/ui/Geometry.hpp"

namespace platform::ui {

struct ScreenFrame {
    double x = 0, y = 0, width = 0, height = 0;
    // The Dock's height at the bottom of this screen, 0 when it hides or sits elsewhere.
    double dockHeight = 0;
};

// The menu bar's height on the primary screen.
inline constexpr double menuBarHeight = 24;

struct ScreenInfo {
    Rect frame;
    Rect visibleFrame;
};

std::vector<ScreenFrame> screens();
// The screen with the key window, else the primary one; none without screens.
std::optional<ScreenInfo> mainScreen();

} // namespace platform::ui
