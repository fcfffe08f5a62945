/*
 * Finds the caret's rectangle by asking for the bounds of ever less direct ranges, then flips it
 * into bottom-left coordinates.
 */
#include "keyboard/CaretLocator.hpp"

#include <cmath>

#include "keyboard/AXFocus.hpp"
#include "platform/ui/Screen.hpp"

namespace quorvel {

namespace ax = platform::accessibility;
using AXFocus::boundsOf;
using AXFocus::focusedRange;

std::optional<CaretLocator::Rect> CaretLocator::caretScreenRect() {
    auto f = focusedRange(0.25f, false);
    if (!f) return std::nullopt;
    std::int64_t loc = std::max<std::int64_t>(f->range.location, 0);
    // An empty range is the caret itself; failing that, the character after it is tried, then the
    // one before.
    auto rect = boundsOf(f->element, loc, 0);
    if (!rect) rect = boundsOf(f->element, loc, 1);
    if (!rect && f->range.location >= 1) {
        // Only real characters report bounds: the caret stands at the right edge of the one before it.
        if (auto p = boundsOf(f->element, loc - 1, 1)) rect = ax::Rect{p->x + p->width, p->y, 1, p->height};
    }
    if (!rect || *rect == ax::Rect{}) return std::nullopt;
    auto screens = platform::ui::screens();
    if (screens.empty()) return Rect{rect->x, rect->y, rect->width, rect->height};
    double h = screens.front().height;
    // Flips the vertical axis: on a screen 900 high, a rectangle at y 100 and 20 high gets y 780.
    return Rect{rect->x, h - rect->y - rect->height, std::fabs(rect->width), std::fabs(rect->height)};
}

} // namespace quorvel
