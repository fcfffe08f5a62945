/*
 * Decides which clicks the indicator's views take, turns presses into actions and animates the
 * level bars. The label and the button treat a click as a pair: the press sets a flag, and the
 * release clears it and runs the action if the pointer is still inside. The waveform keeps two
 * sets of bars: push, or step while shimmering, sets the targets, step moves the displayed heights
 * toward them, and drawing reads those heights. Its timer gets a weak reference, so a shared_ptr
 * must own the view before start is called.
 */
#include "dictation/VoiceIndicatorViews.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/ui/AppWindow.hpp"
#include "settings/DesignColors.hpp"
#include "settings/L10n.hpp"

namespace quorvel {

namespace ui = platform::ui;
namespace dispatch = platform::dispatch;

ui::View* PassThroughEffectView::hitTest(ui::Point pointInSuperview) {
    // A hit on a subview is passed on; a hit on the bare background becomes null, so the click
    // falls through.
    View* hit = View::hitTest(pointInSuperview);
    return hit == this ? nullptr : hit;
}

// --- ClickableToastLabel

void ClickableToastLabel::setOnClick(std::function<void()> onClick) {
    onClick_ = std::move(onClick);
    // Drops a press begun under the previous action, so its release cannot run the new one.
    pressed_ = false;
    if (auto* w = window()) w->invalidateCursorRectsForView(*this);
    setAccessibilityRole(onClick_ ? ui::AccessibilityRole::link : ui::AccessibilityRole::staticText);
    setAccessibilityLabel(text());
    setAccessibilityHelp(onClick_ ? std::optional(L10n::t("hist.showInFinder")) : std::nullopt);
}

ui::View* ClickableToastLabel::hitTest(ui::Point pointInSuperview) {
    if (!onClick_) return nullptr;
    return Label::hitTest(pointInSuperview);
}

void ClickableToastLabel::resetCursorRects() {
    if (onClick_) addCursorRect(bounds(), ui::Cursor::pointingHand);
}

void ClickableToastLabel::mouseDown(const ui::MouseEvent&) { pressed_ = true; }

void ClickableToastLabel::mouseUp(const ui::MouseEvent& event) {
    bool wasPressed = std::exchange(pressed_, false);
    if (!wasPressed || !bounds().contains(convertFromWindow(event.locationInWindow))) return;
    // A copy: the action may take itself off the label.
    if (auto action = onClick_) action();
}

bool ClickableToastLabel::accessibilityPerformPress() {
    auto action = onClick_;
    if (!action) return false;
    action();
    return true;
}

// --- IslandButton

IslandButton::IslandButton(std::string symbol, std::function<void()> action)
    : View(ui::Rect{0, 0, side, side}), symbol_(std::move(symbol)), action_(std::move(action)) {
    setWantsLayer(true);
    updateTrackingAreas();
}

void IslandButton::updateTrackingAreas() {
    // The old area goes first, or enter and exit events would also come from the outdated
    // rectangle.
    if (area_) removeTrackingArea(area_);
    area_ = std::make_shared<ui::TrackingArea>(bounds(), ui::TrackingOptions::mouseEnteredAndExited |
                                                             ui::TrackingOptions::activeAlways);
    addTrackingArea(area_);
}

void IslandButton::mouseEntered(const ui::MouseEvent&) {
    hot_ = true;
    setNeedsDisplay(true);
}

void IslandButton::mouseExited(const ui::MouseEvent&) {
    hot_ = false;
    setNeedsDisplay(true);
}

void IslandButton::mouseDown(const ui::MouseEvent&) { pressed_ = true; }

void IslandButton::mouseUp(const ui::MouseEvent& event) {
    bool wasPressed = std::exchange(pressed_, false);
    if (!wasPressed || !bounds().contains(convertFromWindow(event.locationInWindow))) return;
    if (auto action = action_) action();
}

ui::Path IslandButton::symbolPath() const {
    ui::Rect b = bounds();
    // In the 20-point button the inset leaves a 9 × 9 square from 5.5 to 14.5.
    ui::Rect r{b.x + 5.5, b.y + 5.5, b.width - 11, b.height - 11};
    ui::Path p;
    if (symbol_ == "xmark") {
        p.moveTo({r.x, r.y});
        p.lineTo({r.maxX(), r.maxY()});
        p.moveTo({r.x, r.maxY()});
        p.lineTo({r.maxX(), r.y});
    } else {
        p.moveTo({r.x, r.y + r.height / 2});
        p.lineTo({r.x + 0.36 * r.width, r.y + 0.12 * r.height});
        p.lineTo({r.maxX(), r.maxY() - 0.06 * r.height});
    }
    return p;
}

ui::Color IslandButton::strokeColor() const { return hot_ ? DS::coral : ui::Color::secondaryLabel(); }

void IslandButton::drawContent(ui::Canvas& canvas) const {
    canvas.setStrokeColor(strokeColor());
    canvas.stroke(symbolPath(), {1.6, ui::LineCap::round, ui::LineJoin::round});
}

// --- WaveformView

WaveformView::WaveformView(ui::Rect frame) : View(frame), color_(DS::coral) {
    setWantsLayer(true);
    targets_.fill(0.06);
    shown_.fill(0.06);
}

WaveformView::~WaveformView() { stop(); }

void WaveformView::start(bool shimmer) {
    shimmer_ = shimmer;
    if (!shimmer) {
        // Forgets the last recording's loudness. The resting target 0.08 is also what push gives
        // for level 0; shown_ is left alone, so the bars glide there.
        peak_ = 0.03f;
        targets_.fill(0.08);
    }
    // A running timer is kept, so a second call changes the mode without doubling the speed.
    if (render_) return;
    render_ = dispatch::scheduledWeak(1.0 / 30, true, weak_from_this(), &WaveformView::step,
                                      dispatch::TimerModes::common);
}

void WaveformView::stop() {
    if (render_) render_->invalidate();
    render_.reset();
}

void WaveformView::push(float level) {
    // Bars show loudness relative to the recent peak. After a level of 0.5, a level of 0.1 meets a
    // peak of 0.46 and gives about 0.42 of full height. The 0.02 floor below stops near-silence
    // from being scaled up to full bars.
    peak_ = std::max(level, peak_ * 0.92f);
    float relative = std::min(level / std::max(peak_, 0.02f), 1.0f);
    std::shift_left(targets_.begin(), targets_.end(), 1);
    targets_.back() = std::pow(relative, 0.65f) * 0.92f + 0.08f;
}

void WaveformView::step() {
    if (shimmer_) {
        // The phase gains 4.8 radians a second, a cycle of about 1.3 s; the sine is mapped to
        // heights between 0.16 and 0.30.
        phase_ += 0.16;
        for (int i = 0; i < barCount; ++i)
            targets_[i] = (std::sin(phase_ + 0.55 * i) * 0.5 + 0.5) * 0.14 + 0.16;
    }
    bool moved = false;
    for (int i = 0; i < barCount; ++i) {
        double gap = targets_[i] - shown_[i];
        // A bar this close counts as arrived; once all have, no more redraws are requested.
        if (std::abs(gap) <= 0.002) continue;
        shown_[i] += gap * 0.34;
        moved = true;
    }
    if (moved) setNeedsDisplay(true);
}

void WaveformView::drawContent(ui::Canvas& canvas) const {
    ui::Rect b = bounds();
    // The first and last bars touch the edges: at width 54 the step is about 3.47 and the last bar
    // spans 52 to 54.
    double step = (b.width - 2 * barCount) / (barCount - 1) + 2;
    canvas.setFillColor(color_);
    for (int i = 0; i < barCount; ++i) {
        double h = std::max(b.height * shown_[i], 2.0);
        canvas.fill(ui::Path::roundedRect({i * step, (b.height - h) / 2, 2, h}, 1, 1));
    }
}

} // namespace quorvel
