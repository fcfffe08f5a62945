#pragma once
// The caret's rectangle on screen, for placing panels beside it.

#include <optional>

namespace quorvel::CaretLocator {

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

// In the window system's coordinates (origin at the bottom left of the primary display); none when
// the focused field reports no usable bounds.
std::optional<Rect> caretScreenRect();

} // namespace quorvel::CaretLocator
