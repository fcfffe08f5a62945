/*
 * Draws a three-bar grip and passes mouse presses, drags and releases on to optional callbacks.
 * The tracking area leads to the enter and exit handlers, which flip the hover flag and ask for a
 * redraw; drawContent then picks the colour from that flag.
 */
#include "history/DragHandle.hpp"

#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/Canvas.hpp"

namespace quorvel {

namespace ui = platform::ui;

namespace {

constexpr double gripBarWidth = 10;
constexpr double gripBarHeight = 1.5;
// Measured between bar centres, so 4 - 1.5 = 2.5 stays empty between neighbouring bars.
constexpr double gripBarGap = 4;

} // namespace

void DragHandle::resetCursorRects() { addCursorRect(bounds(), ui::Cursor::openHand); }

void DragHandle::updateTrackingAreas() {
    // A copy of the list, so that removing areas does not disturb the loop. The old ones go first,
    // or repeated updates would pile up areas.
    auto areas = trackingAreas();
    for (const auto& area : areas) removeTrackingArea(area);
    addTrackingArea(std::make_shared<ui::TrackingArea>(bounds(), ui::TrackingOptions::mouseEnteredAndExited |
                                                                     ui::TrackingOptions::activeInActiveApp |
                                                                     ui::TrackingOptions::inVisibleRect));
}

void DragHandle::mouseEntered(const ui::MouseEvent&) {
    hovering_ = true;
    setNeedsDisplay(true);
}

void DragHandle::mouseExited(const ui::MouseEvent&) {
    hovering_ = false;
    setNeedsDisplay(true);
}

void DragHandle::mouseDown(const ui::MouseEvent& event) {
    QV_ASSERT_MAIN();
    if (onBegan) onBegan(*this, event.locationInWindow);
}

void DragHandle::mouseDragged(const ui::MouseEvent& event) {
    QV_ASSERT_MAIN();
    if (onMoved) onMoved(event.locationInWindow);
}

void DragHandle::mouseUp(const ui::MouseEvent&) {
    QV_ASSERT_MAIN();
    if (onEnded) onEnded();
}

void DragHandle::drawContent(ui::Canvas& canvas) const {
    ui::Rect b = bounds();
    canvas.setFillColor(hovering_ ? ui::Color::label().withAlpha(0.75)
                                  : ui::Color::secondaryLabel().withAlpha(0.45));
    // In a 30 by 20 view x is 10, the centres lie at 6, 10 and 14, and the bars start at 5.25,
    // 9.25 and 13.25.
    double x = (b.width - gripBarWidth) / 2;
    for (double offset : {-gripBarGap, 0.0, gripBarGap}) {
        double centre = b.height / 2 + offset;
        canvas.fill(ui::Path::roundedRect({x, centre - gripBarHeight / 2, gripBarWidth, gripBarHeight},
                                          gripBarHeight / 2, gripBarHeight / 2));
    }
}

} // namespace quorvel
