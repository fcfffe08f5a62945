#pragma once
// The displays. Frames are in the window system's coordinates: origin at the bottom left of the
// primary display, y growing upwards; the first screen is the primary one.

#include <vector>

namespace platform::ui {

struct ScreenFrame {
    double x = 0, y = 0, width = 0, height = 0;
};

std::vector<ScreenFrame> screens();

} // namespace platform::ui
