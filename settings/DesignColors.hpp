#pragma once
// The colours of the design tokens: the shell, the snippet picker and the editor draw with them.

#include "platform/ui/Color.hpp"

namespace quorvel::DS {

// The accent: sRGB 255, 122, 89.
inline constexpr platform::ui::Color coral = platform::ui::Color::rgb(1.0, 122.0 / 255.0, 89.0 / 255.0);

} // namespace quorvel::DS
