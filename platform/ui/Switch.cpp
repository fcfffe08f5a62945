/*
 * Turns user input into a flip of the on/off state and draws the track and knob for it. Clicks,
 * mouse releases and accessibility presses all go through userToggle, which flips the state before
 * it runs the action, so the action reads the new value. A mouse press is held in pressed_ from
 * mouseDown to mouseUp and changes the drawn knob meanwhile.
 */
#include "platform/ui/Switch.hpp"

#include <algorithm>

#include "platform/ui/Canvas.hpp"
#include "platform/ui/ControlLook.hpp"

namespace platform::ui {

Size Switch::sizeFor(ControlSize size) {
    switch (size) {
    case ControlSize::small: return smallSize;
    case ControlSize::mini: return miniSize;
    case ControlSize::regular:
    case ControlSize::large: break;
    }
    return regularSize;
}

void Switch::userToggle(std::optional<EventType> event) {
    if (!isEnabled()) return;
    state_ = state_ == ControlState::on ? ControlState::off : ControlState::on;
    if (!action_) return;
    auto action = action_; // the action may replace itself
    sendAction(event, [&] { action(*this); });
}

void Switch::performClick() { userToggle(EventType::leftMouseUp); }

// A press on a disabled switch is not remembered, so its mouse-up does nothing even if the switch
// was enabled in between.
void Switch::mouseDown(const MouseEvent&) { pressed_ = isEnabled(); }

void Switch::mouseUp(const MouseEvent& event) {
    if (!pressed_) return;
    pressed_ = false;
    // A release outside the bounds drops the press without a flip.
    if (bounds().contains(convertFromWindow(event.locationInWindow))) userToggle(EventType::leftMouseUp);
}

bool Switch::accessibilityPerformPress() {
    if (!isEnabled() || isHidden()) return false;
    userToggle(EventType::keyDown);
    return true;
}

std::optional<OutlineItem> Switch::outlineItem() const {
    OutlineItem item;
    item.kind = OutlineRole::switchControl;
    item.title = accessibilityLabel();
    item.on = isOn();
    item.disabled = !isEnabled();
    item.identifier = identifier();
    return item;
}

void Switch::drawContent(Canvas& canvas) const {
    Rect b = bounds();
    Size s = sizeFor(controlSize());
    // The fixed size is an upper limit: tighter bounds shrink the track, wider ones leave it
    // centred.
    double w = std::min(b.width, s.width), h = std::min(b.height, s.height);
    if (w <= 0 || h <= 0) return;
    bool dark = effectiveAppearanceIsDark();
    canvas.save();
    if (!isEnabled()) canvas.setAlpha(ControlLook::disabledAlpha);
    Rect track{(b.width - w) / 2, (b.height - h) / 2, w, h};
    double r = h / 2;
    if (isOn()) {
        canvas.setFillColor(Color::controlAccent());
        canvas.fill(Path::roundedRect(track, r, r));
    } else {
        canvas.setFillColor(ControlLook::switchTrackOff(dark));
        canvas.fill(Path::roundedRect(track, r, r));
        canvas.setStrokeColor(ControlLook::switchTrackBorder(dark));
        Rect edge{track.x + 0.25, track.y + 0.25, track.width - 0.5, track.height - 0.5};
        canvas.stroke(Path::roundedRect(edge, r - 0.25, r - 0.25), {0.5});
    }
    // At the regular height of 22 the inset is 1.76 and the knob 18.48 wide.
    double inset = std::max(1.0, h * 0.08);
    double knob = h - 2 * inset;
    double kx = isOn() ? track.maxX() - inset - knob : track.x + inset;
    Rect k{kx, track.y + inset, knob, knob};
    // The pressed knob grows by 15% towards the middle; when on, its left edge moves back so the
    // right edge stays put.
    if (pressed_) k = {isOn() ? k.x - knob * 0.15 : k.x, k.y, knob * 1.15, knob};
    canvas.setFillColor(ControlLook::knob(dark));
    canvas.fill(Path::roundedRect(k, knob / 2, knob / 2));
    canvas.setStrokeColor(ControlLook::knobBorder(dark));
    canvas.stroke(Path::roundedRect(k, knob / 2, knob / 2), {0.5});
    canvas.restore();
}

} // namespace platform::ui
