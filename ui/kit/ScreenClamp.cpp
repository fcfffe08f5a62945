/*
 * Picks the screen a window overlaps most, then shrinks and centres the window if it exceeds the
 * visible frame less the margin. A window that already fits keeps its frame, even when it lies
 * partly off the screen.
 */
#include "ui/kit/ScreenClamp.hpp"

#include <algorithm>
#include <optional>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/AppWindow.hpp"
#include "platform/ui/Screen.hpp"

namespace quorvel {

namespace ui = platform::ui;

namespace {

// Shared area of two rectangles; ones that only touch or lie apart give 0.
double clampOverlap(const ui::Rect& a, const ui::Rect& b) {
    const double w = std::min(a.maxX(), b.maxX()) - std::max(a.x, b.x);
    const double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return w > 0 && h > 0 ? w * h : 0;
}

std::optional<ui::ScreenInfo> clampScreenOf(const ui::Rect& frame) {
    std::optional<ui::ScreenInfo> best;
    double most = 0;
    for (const auto& screen : ui::screenInfos())
        if (const double overlap = clampOverlap(frame, screen.frame); overlap > most) {
            most = overlap;
            best = screen;
        }
    // Empty when no screen overlaps the frame, since an overlap must exceed 0 to count. On a tie
    // the earlier screen stays.
    return best ? best : ui::mainScreen();
}

} // namespace

void clampToScreen(ui::AppWindow& window, double margin) {
    QV_ASSERT_MAIN();
    const ui::Rect frame = window.frame();
    const auto screen = clampScreenOf(frame);
    if (!screen) return;
    const ui::Rect visible = screen->visibleFrame;
    const double maxW = visible.width - margin;
    const double maxH = visible.height - margin;
    if (frame.width <= maxW && frame.height <= maxH) return;
    const double w = std::min(frame.width, maxW);
    const double h = std::min(frame.height, maxH);
    // With a visible width of 1440 and a margin of 40, a 1600-wide window becomes 1400 and starts
    // 20 in. An axis that fits keeps its length but is centred too.
    window.setFrame({visible.x + (visible.width - w) / 2, visible.y + (visible.height - h) / 2, w, h});
}

} // namespace quorvel
