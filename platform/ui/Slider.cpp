/*
 * Keeps a number within a range, on tick marks if asked, and lets the pointer and accessibility
 * steps change it. New values pass through constrained(), so a change of range or ticks also
 * corrects the current value, without sending the action. mouseDown() opens tracking_, and drags
 * and releases do nothing without it. valueAt() turns a pointer position into a value, and
 * knobCenterX() goes the other way for drawing.
 */
#include "platform/ui/Slider.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/ui/Canvas.hpp"
#include "platform/ui/ControlLook.hpp"

namespace platform::ui {

Slider::Slider(double value, double minValue, double maxValue, Action action)
    : min_(minValue), max_(std::max(minValue, maxValue)), action_(std::move(action)) {
    value_ = constrained(value);
}

void Slider::setMinValue(double v) {
    min_ = v;
    // A minimum above the maximum takes the maximum along: 10 on a range of 0 to 5 gives 10 to 10.
    // std::clamp in constrained() needs min_ to be no greater than max_.
    max_ = std::max(max_, min_);
    value_ = constrained(value_);
}

void Slider::setMaxValue(double v) {
    max_ = v;
    min_ = std::min(min_, max_);
    value_ = constrained(value_);
}

void Slider::setNumberOfTickMarks(int ticks) {
    ticks_ = std::max(0, ticks);
    value_ = constrained(value_);
}

void Slider::setAllowsTickMarkValuesOnly(bool only) {
    ticksOnly_ = only;
    value_ = constrained(value_);
}

double Slider::constrained(double v) const {
    // std::clamp would hand NaN back, as its comparisons with the limits are false.
    if (std::isnan(v)) v = min_;
    v = std::clamp(v, min_, max_);
    // One tick would make the divisor zero. With 0 to 10 and 5 ticks the spacing is 2.5, so 4 lies
    // at 1.6 spacings, rounds to 2 and becomes 5.
    if (ticksOnly_ && ticks_ >= 2 && max_ > min_) {
        double spacing = (max_ - min_) / (ticks_ - 1);
        v = min_ + std::round((v - min_) / spacing) * spacing;
    }
    return v;
}

double Slider::keyStep() const {
    // Ticks set the step even when values between them are allowed; without ticks a range of 0 to
    // 100 moves by 5.
    if (ticks_ >= 2) return (max_ - min_) / (ticks_ - 1);
    return (max_ - min_) / 20;
}

bool Slider::userSetValue(double value, EventType event) {
    if (!isEnabled()) return false;
    value_ = constrained(value);
    // Without continuous_ a drag still stores the value, so the knob follows, but the action waits
    // for the release.
    if (event == EventType::leftMouseDragged && !continuous_) return true;
    if (!action_) return true;
    auto action = action_; // the action may replace itself
    sendAction(event, [&] { action(*this); });
    return true;
}

bool Slider::accessibilityPerformIncrement() {
    if (!isEnabled() || value_ >= max_) return false;
    return userSetValue(value_ + keyStep(), EventType::keyDown);
}

bool Slider::accessibilityPerformDecrement() {
    if (!isEnabled() || value_ <= min_) return false;
    return userSetValue(value_ - keyStep(), EventType::keyDown);
}

double Slider::valueAt(Point local) const {
    double k = knobSize();
    double room = bounds().width - k;
    if (room <= 0 || max_ <= min_) return min_;
    // The knob's centre travels from k / 2 to the width less k / 2. With a width of 120, a knob of
    // 20 and a range of 0 to 8, x = 35 gives t = 25 / 100 and the value 2.
    double t = std::clamp((local.x - k / 2) / room, 0.0, 1.0);
    return min_ + t * (max_ - min_);
}

double Slider::knobCenterX(double value) const {
    double k = knobSize();
    double room = std::max(0.0, bounds().width - k);
    double t = max_ > min_ ? (value - min_) / (max_ - min_) : 0;
    return k / 2 + t * room;
}

void Slider::mouseDown(const MouseEvent& event) {
    tracking_ = isEnabled();
    if (!tracking_) return;
    // A press moves the knob to the pointer; a continuous slider says so at once.
    value_ = constrained(valueAt(convertFromWindow(event.locationInWindow)));
    if (continuous_ && action_) {
        auto action = action_;
        sendAction(EventType::leftMouseDown, [&] { action(*this); });
    }
}

void Slider::mouseDragged(const MouseEvent& event) {
    if (!tracking_) return;
    userSetValue(valueAt(convertFromWindow(event.locationInWindow)), EventType::leftMouseDragged);
}

void Slider::mouseUp(const MouseEvent& event) {
    if (!tracking_) return;
    // Tracking ends before the action can run. If the slider was disabled during the drag,
    // userSetValue() refuses the last value.
    tracking_ = false;
    userSetValue(valueAt(convertFromWindow(event.locationInWindow)), EventType::leftMouseUp);
}

Size Slider::intrinsicContentSize() const {
    return {noIntrinsicMetric, heights[static_cast<std::size_t>(controlSize())]};
}

// Two decimals at most, without trailing zeros: 2.50 gives "2.5" and 100.00 gives "100", as the
// point stops the stripping before the whole part. -0.001 prints as "-0.00", shrinks to "-0" and
// ends as "0".
std::string Slider::formatValue(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    std::string s = buffer;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    if (s == "-0") s = "0";
    return s;
}

std::optional<OutlineItem> Slider::outlineItem() const {
    OutlineItem item;
    item.kind = OutlineRole::slider;
    item.title = accessibilityLabel();
    item.value = formatValue(value_);
    item.disabled = !isEnabled();
    item.identifier = identifier();
    return item;
}

void Slider::drawContent(Canvas& canvas) const {
    Rect b = bounds();
    if (b.width <= 0 || b.height <= 0) return;
    bool dark = effectiveAppearanceIsDark();
    canvas.save();
    if (!isEnabled()) canvas.setAlpha(ControlLook::disabledAlpha);
    double k = std::min(knobSize(), b.height);
    double cy = b.height / 2;
    double trackH = controlSize() == ControlSize::mini ? 3 : 4;
    double knobX = knobCenterX(value_);
    Rect track{k / 4, cy - trackH / 2, std::max(0.0, b.width - k / 2), trackH};
    canvas.setFillColor(ControlLook::sliderTrack(dark));
    canvas.fill(Path::roundedRect(track, trackH / 2, trackH / 2));
    Rect filled{track.x, track.y, std::max(0.0, knobX - track.x), trackH};
    canvas.setFillColor(Color::controlAccent());
    canvas.fill(Path::roundedRect(filled, trackH / 2, trackH / 2));
    if (ticks_ >= 2) {
        canvas.setStrokeColor(Color::tertiaryLabel());
        Path marks;
        for (int i = 0; i < ticks_; ++i) {
            // Placed with knobCenterX(), so each mark lines up with the knob's centre at that
            // value.
            double x = knobCenterX(min_ + (max_ - min_) * i / (ticks_ - 1));
            marks.moveTo({x, cy - k / 2 - 1});
            marks.lineTo({x, cy - k / 2 - 4});
        }
        canvas.stroke(marks, {1});
    }
    // Drawn last, so the knob covers the end of the filled track.
    Rect knob{knobX - k / 2, cy - k / 2, k, k};
    canvas.setFillColor(ControlLook::knob(dark));
    canvas.fill(Path::roundedRect(knob, k / 2, k / 2));
    canvas.setStrokeColor(ControlLook::knobBorder(dark));
    canvas.stroke(Path::roundedRect({knob.x + 0.25, knob.y + 0.25, k - 0.5, k - 0.5}, k / 2, k / 2), {0.5});
    canvas.restore();
}

} // namespace platform::ui
