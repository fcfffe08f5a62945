#pragma once
// The colours of the design tokens: the shell, the snippet picker and the editor draw with them.

#include "platform/ui/Color.hpp"

namespace quorvel::DS {

// The accent: sRGB 255, 122, 89. One object for the whole program.
inline constexpr platform::ui::Color coral = platform::ui::Color::rgb(1.0, 122.0 / 255.0, 89.0 / 255.0);
// The dark ink of the first-run window: sRGB 28, 27, 26.
inline constexpr platform::ui::Color graphite =
    platform::ui::Color::rgb(28.0 / 255.0, 27.0 / 255.0, 26.0 / 255.0);

} // namespace quorvel::DS
