#pragma once
// The design tokens the shell shares with the program's windows.

#include "platform/ui/Color.hpp"

namespace quorvel::DS {

// The accent colour: sRGB 255, 122, 89.
inline constexpr platform::ui::Color coral{1.0, 122.0 / 255.0, 89.0 / 255.0, 1.0};

} // namespace quorvel::DS
